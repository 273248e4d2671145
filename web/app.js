// Copyright (c) 2026 the Tolvane developers. MIT licence.
// The page: a chosen or dropped file goes to the Worker, which lists and
// tests it; the page shows what comes back. Every string from an archive
// is set as textContent, never as markup. WORKER_SOURCE, the Worker's whole
// script, is put in by the build: the Worker starts from a Blob, as it must
// from file://.
import { CHARSETS, DEFAULT_CHARSET, decodeBytes, isoTime, safePath, shownName, shownText, unsafeReason } from './names.js';

// As tolvane names them: an entry of an invalid code has a kind of its own and no method.
const INVALID = 2;
const KINDS = ['file', 'display', 'invalid'];
const METHODS = ['stored', 'lzw'];
const FORMATS = ['plain', 'concatenated', 'self-extracting'];
// What the trailer checks, in tolvane test's words.
const TRAILERS = [
  'no trailer (no checksums)',
  'an old trailer: checksums of the contents only, not of names or times',
  'a trailer: checksums of the contents, entry headers and length',
];

const $ = (id) => document.getElementById(id);
const el = (tag, text, className) => {
  const e = document.createElement(tag);
  if (text !== undefined) e.textContent = text;
  if (className) e.className = className;
  return e;
};

const worker = new Worker(URL.createObjectURL(new Blob([WORKER_SOURCE], { type: 'text/javascript' })));
let current = null; // { file, archives, tests, urls }
let requests = 0;
const pending = new Map();

function ask(message) {
  const id = ++requests;
  worker.postMessage({ ...message, id });
  return new Promise((resolve) => pending.set(id, resolve));
}

function charset() {
  return $('charset').value;
}

function showProgress(done, total) {
  const bar = $('progress');
  bar.hidden = false;
  bar.max = total || 1;
  bar.value = done;
}

function hideProgress() {
  $('progress').hidden = true;
}

function setStatus(status, text) {
  const s = $('status');
  if (status) s.dataset.status = status;
  else delete s.dataset.status;
  s.textContent = text;
}

function baseName(path, fallback) {
  const parts = path.split('/');
  return parts[parts.length - 1] || fallback;
}

function stem(fileName) {
  const dot = fileName.lastIndexOf('.');
  return dot > 0 ? fileName.slice(0, dot) : fileName || 'archive';
}

// The name a member is saved under: the last component of its name where
// tolvane extract would write it, else "member-N"; a character that no
// file name may hold on some system (the browser would change it) as '_'.
function saveName(entry, n) {
  const name = decodeBytes(entry.name, charset());
  const fallback = `member-${n + 1}`;
  if (unsafeReason(name)) return fallback;
  return shownText(baseName(safePath(name), fallback)).replace(/[<>:"|?*~]/g, '_').replace(/^[. ]+|[. ]+$/g, '_');
}

function clear() {
  if (current) for (const url of current.urls) URL.revokeObjectURL(url);
  $('archives').replaceChildren();
  $('entries').tBodies[0].replaceChildren();
  $('display').replaceChildren();
  $('zip-row').hidden = true;
  $('zip-note').textContent = '';
  setStatus(null, '');
}

function archiveLine(a, i, count) {
  const li = el('li');
  const where = count > 1 ? `Archive ${i + 1}: ` : '';
  if (a.openStatus !== 0) {
    li.textContent = `${where}${shownText(a.error)}`;
    return li;
  }
  const info = a.info;
  let text = `${where}${FORMATS[info.format]} archive at ${info.offset}, end ${a.end}`;
  if (info.format === 1)
    text += `; inner archive (${info.innerCompressed ? 'compressed' : 'stored'}) at ${info.innerOffset}`;
  li.textContent = text;
  li.append(el('span', `; ${trailerText(a.trailer)}`, 'archive-status'));
  return li;
}

function trailerText(trailer) {
  if (!trailer) return '';
  return trailer.fits ? TRAILERS[trailer.kind] ?? TRAILERS[0] : 'a trailer that does not fit the archive';
}

// Why a walk failed, as tolvane says it (the Worker's failure, in words).
function failureText(f) {
  if (!f) return '';
  if (f.text !== undefined) return shownText(f.text);
  if (f.name)
    return `the archive is damaged: the data of ${shownName(f.name, charset())} runs past the end of the file: it ends at ${f.end}, the file at ${f.size}`;
  return `the archive is damaged: it ends at ${f.end}, past the end of the file at ${f.size}`;
}

function cell(row, text, className) {
  const td = el('td', text, className);
  row.append(td);
  return td;
}

function renderNames() {
  if (!current) return;
  for (const row of $('entries').tBodies[0].rows) {
    const entry = current.archives[row.dataset.archive].entries[row.dataset.index];
    row.cells[0].textContent = shownName(entry.name, charset());
    const link = row.querySelector('a');
    link.download = saveName(entry, Number(row.dataset.index)) + (link.dataset.partial ? '.partial' : '');
  }
  for (const pre of $('display').querySelectorAll('pre')) pre.textContent = decodeBytes(pre.bytes, charset());
  for (const h of $('display').querySelectorAll('h3')) h.textContent = shownName(h.nameBytes, charset());
  if (current.tests) {
    renderVerdict();
    updateZip();
  }
}

function renderListing(archives) {
  const tbody = $('entries').tBodies[0];
  const several = archives.length > 1;
  archives.forEach((a, ai) => {
    $('archives').append(archiveLine(a, ai, archives.length));
    (a.entries || []).forEach((e, i) => {
      const row = el('tr');
      row.dataset.archive = ai;
      row.dataset.index = i;
      cell(row, shownName(e.name, charset()), 'name');
      cell(row, '', 'size');
      cell(row, String(e.storedLength), 'stored');
      cell(row, isoTime(e.time), 'time');
      cell(row, KINDS[e.kind] ?? 'invalid', 'kind');
      cell(row, e.kind === INVALID ? '' : METHODS[e.method] ?? '', 'method');
      cell(row, '', 'result');
      const save = el('a', 'save');
      save.download = saveName(e, i);
      save.href = '#';
      save.addEventListener('click', (event) => saveMember(event, save, ai, i));
      cell(row, '', 'save').append(save);
      if (several) row.title = `archive ${ai + 1}`;
      tbody.append(row);
    });
  });
}

function renderTests(tests) {
  const tbody = $('entries').tBodies[0];
  current.archives.forEach((a, ai) => {
    const t = tests[ai];
    if (!t) return;
    t.results.forEach((r, i) => {
      const row = tbody.querySelector(`tr[data-archive="${ai}"][data-index="${i}"]`);
      if (!row) return;
      row.dataset.result = r.whole ? 'ok' : 'damaged';
      row.cells[1].textContent = String(r.expanded);
      row.cells[6].textContent = r.whole
        ? `ok (${r.checksum === 'verified' ? 'checksum verified' : 'no checksum'})`
        : `damaged: ${shownText(r.error)}`;
      if (!r.whole) {
        const link = row.querySelector('a');
        link.dataset.partial = '1';
        link.download += '.partial';
      }
      if (r.display) showDisplay(a.entries[i], r.display);
    });
  });
  renderVerdict();
  updateZip();
}

// Each archive's result on its line, and the file's in the status: as
// tolvane test says them, a member's name in the code page chosen.
function renderVerdict() {
  const tests = current.tests;
  let damaged = 0;
  let errors = 0;
  const reasons = [];
  const lines = $('archives').children;
  current.archives.forEach((a, ai) => {
    const t = tests[ai];
    if (!t) {
      ++errors;
      reasons.push(shownText(a.error));
      return;
    }
    const count = t.results.length;
    const bad = t.results.filter((r) => !r.whole).length;
    const whole = t.walked && bad === 0;
    const members = `${count} member${count === 1 ? '' : 's'}`;
    let reason = t.walked ? `${bad} of ${count} members damaged` : failureText(t.failure);
    if (!t.walked && bad) reason += `; ${bad} of ${count} members damaged`;
    if (!whole) {
      ++damaged;
      reasons.push(reason);
    }
    const span = lines[ai] && lines[ai].querySelector('.archive-status');
    if (span) {
      span.dataset.result = whole ? 'ok' : 'damaged';
      span.textContent = whole ? ` — ${members}, all whole; ${trailerText(t.trailer)}` : ` — damaged: ${reason}`;
    }
  });
  const count = current.archives.length;
  if (errors) setStatus('error', reasons.join('; '));
  else if (damaged) setStatus('damaged', `Damaged: ${reasons.join('; ')}`);
  else setStatus('ok', `${count === 1 ? 'The archive is' : `All ${count} archives are`} whole.`);
}

function showDisplay(entry, blob) {
  const section = $('display');
  const h = el('h3', shownName(entry.name, charset()));
  h.nameBytes = entry.name;
  const pre = el('pre');
  blob.arrayBuffer().then((b) => {
    pre.bytes = new Uint8Array(b);
    pre.textContent = decodeBytes(pre.bytes, charset());
  });
  section.append(h, pre);
}

// What the zip holds: each whole file member whose name tolvane extract
// would write, under that path; of two with one path, the first. The
// members of a file with several archives go into a folder for each,
// archive-1/, archive-2/, ...
function zipPlan() {
  const plan = [];
  const left = [];
  const seen = new Set();
  const folders = current.archives.length > 1;
  current.archives.forEach((a, ai) => {
    const t = current.tests[ai];
    if (!t) return;
    t.results.forEach((r, i) => {
      const e = a.entries[i];
      if (e.kind === 1) return; // display members are shown, not written
      const name = decodeBytes(e.name, charset());
      const shown = shownText(name);
      const why = !r.whole ? 'damaged' : unsafeReason(name);
      const path = why ? '' : (folders ? `archive-${ai + 1}/` : '') + safePath(name);
      if (why) left.push(`${shown}: ${why}`);
      else if (seen.has(path)) left.push(`${shown}: another member has its name`);
      else {
        seen.add(path);
        plan.push({ archive: ai, index: i, name: path, time: e.time });
      }
    });
  });
  return { plan, left };
}

function updateZip() {
  const { plan, left } = zipPlan();
  const link = $('zip');
  if (link.href.startsWith('blob:')) URL.revokeObjectURL(link.href);
  link.href = '#';
  link.download = `${stem(current.file.name)}.zip`;
  link.textContent = `Save all ${plan.length} as zip`;
  $('zip-row').hidden = plan.length === 0;
  $('zip-note').textContent = left.length ? `Left out: ${left.join('; ')}` : '';
}

// A link's target is made on the first click; the click then goes on to it.
async function fetchLink(event, link, message, reply) {
  if (link.href.startsWith('blob:')) return;
  event.preventDefault();
  if (link.dataset.busy) return;
  link.dataset.busy = '1';
  const answer = await ask(message);
  delete link.dataset.busy;
  // The link of a file no longer shown saves nothing.
  if (!link.isConnected) return;
  hideProgress();
  if (!answer.blob) {
    link.title = answer.error;
    setStatus($('status').dataset.status, `${$('status').textContent} ${answer.error}`);
    return;
  }
  reply(answer);
  const url = URL.createObjectURL(answer.blob);
  current.urls.push(url);
  link.href = url;
  link.click();
}

function saveMember(event, link, archive, index) {
  fetchLink(event, link, { type: 'save', archive, index }, () => {});
}

$('zip').addEventListener('click', (event) => {
  const link = $('zip');
  fetchLink(event, link, { type: 'zip', plan: zipPlan().plan }, () => {});
});

worker.onmessage = (event) => {
  const m = event.data;
  // What comes for a file chosen before the current one is dropped.
  if (!pending.has(m.id) && (!current || m.id !== current.id)) return;
  if (m.type === 'progress') {
    showProgress(m.done, m.total);
  } else if (m.type === 'listed') {
    current.archives = m.archives;
    if (m.archives.length === 0) {
      hideProgress();
      setStatus('error', m.openError || 'no archive in this file');
      return;
    }
    renderListing(m.archives);
    setStatus(null, 'Testing…');
  } else if (m.type === 'tested') {
    hideProgress();
    if (current.archives.length === 0) return;
    current.tests = m.tests;
    renderTests(m.tests);
  } else if (m.type === 'failed' && !pending.has(m.id)) {
    hideProgress();
    setStatus('error', m.error);
  } else if (pending.has(m.id)) {
    const resolve = pending.get(m.id);
    pending.delete(m.id);
    resolve(m);
  }
};

function open(file) {
  clear();
  current = { id: ++requests, file, archives: [], tests: null, urls: [] };
  $('file-name').textContent = `${file.name} (${file.size} bytes)`;
  setStatus(null, 'Reading…');
  showProgress(0, file.size);
  worker.postMessage({ type: 'open', file, id: current.id });
}

function setUp() {
  const select = $('charset');
  for (const cs of CHARSETS) select.append(el('option', cs));
  select.value = DEFAULT_CHARSET;
  select.addEventListener('change', renderNames);
  $('file').addEventListener('change', () => {
    const f = $('file').files[0];
    if (f) open(f);
  });
  const drop = $('drop');
  drop.addEventListener('dragover', (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    const f = event.dataTransfer.files[0];
    if (f) open(f);
  });
  // A file dropped anywhere else would make the browser leave the page for it.
  window.addEventListener('dragover', (event) => event.preventDefault());
  window.addEventListener('drop', (event) => event.preventDefault());
}

setUp();
