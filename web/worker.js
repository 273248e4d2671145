// Copyright (c) 2026 the Tolvane developers. MIT licence.
// The page's Worker: the library, as WebAssembly, over the chosen file. The
// file is read in slices with FileReaderSync behind the library's read
// callbacks (glue.c), never whole; members leave as Blobs built from their
// blocks. createTolvane and TOLVANE_WASM (the module's bytes, base64) come
// before this code in the Worker's source.
import { makeZip } from 'client-zip';

const OK = 0;
const END = 1;
const NOT_ARCHIVE = -1;
const DAMAGED = -2;
const CHECKSUM = -8;
const CONCATENATED = 1;
const TRAILER_NONE = 0;
const TRAILER_CONTENTS = 1;
const DETECT = -1;
const WINDOW_LEAST = 64 << 10;  // the bytes a slice reads ahead after a jump
const WINDOW_MOST = 4 << 20;    // and at most, reading forward
const BLOB_PART = 16 << 20;    // a member's blocks are handed to a Blob past this many
const DISPLAY_SHOWN = 64 << 10; // the bytes of a display member kept for the page

let tol = null;
let file = null;
let out = 0; // a scratch array of doubles in the module's heap
const fileReader = new FileReaderSync();
let window_ = { start: 0, bytes: new Uint8Array(0) };
let windowSize = WINDOW_LEAST;
let job = null; // what the progress bar shows: { done, total } of the file's bytes
let lastProgress = 0;

function progress(position) {
  if (!job) return;
  const now = Date.now();
  if (now - lastProgress < 100) return;
  lastProgress = now;
  postMessage({ type: 'progress', id: job.file, done: Math.min(position, job.total), total: job.total });
}

// Reads come from a window of the file: one that grows while the reads go
// forward (a slice costs much the same for 64 KiB as for 16 MiB), and starts
// small again where the reader jumps (the entry walk). Reading forward at
// full size, the next window is asked for at once, without waiting, and
// arrives while the library works through this one (see keepAhead).
let ahead = [];    // the windows asked for: { start, bytes (once read), failed }
let readEnd = 0;   // where the last read ended
const AHEAD = 2;   // windows asked for at once: the file is read on while one waits

function readAhead(from) {
  while (ahead.length && ahead[0].start < from) ahead.shift();
  for (let next = ahead.length ? ahead[ahead.length - 1].start + WINDOW_MOST : from;
    ahead.length < AHEAD && next < file.size; next += WINDOW_MOST) {
    const a = { start: next, bytes: null, failed: false };
    a.done = file.slice(next, Math.min(next + WINDOW_MOST, file.size)).arrayBuffer().then(
      (b) => { a.bytes = new Uint8Array(b); },
      () => { a.failed = true; });
    ahead.push(a);
  }
}

// A window the library is done with is freed at once: the Worker seldom
// runs the collector while the library works, and windows it has not freed
// would pile up.
const drain = new MessageChannel();
drain.port1.close();
function release(bytes) {
  // Sent, with its memory, to a port that is closed: the message and its memory go.
  if (bytes.buffer.byteLength > 0) drain.port2.postMessage(null, [bytes.buffer]);
}

function readAt(position, size) {
  try {
    if (position >= file.size) return new Uint8Array(0);
    const end = Math.min(position + size, file.size);
    readEnd = end;
    const w = window_;
    if (position >= w.start && end <= w.start + w.bytes.length) return w.bytes.subarray(position - w.start, end - w.start);
    progress(position);
    const forward = position === w.start + w.bytes.length;
    let bytes;
    const next = ahead[0];
    if (forward && next && next.start === position && next.bytes && next.bytes.length >= end - position) {
      bytes = next.bytes;
      ahead.shift();
    } else {
      windowSize = forward ? Math.min(windowSize * 2, WINDOW_MOST) : WINDOW_LEAST;
      const until = Math.min(position + Math.max(windowSize, size), file.size);
      bytes = new Uint8Array(fileReader.readAsArrayBuffer(file.slice(position, until)));
    }
    release(window_.bytes);
    window_ = { start: position, bytes };
    if (forward && bytes.length >= WINDOW_MOST) readAhead(position + bytes.length);
    else ahead = [];
    return bytes.subarray(0, end - position);
  } catch (e) {
    return null;
  }
}

// Called between the blocks of a long read: waits for the window read ahead
// when the library is about to need it, and otherwise lets the Worker's
// event loop run now and then, which frees the windows read before.
let sinceYield = 0;
const channel = new MessageChannel();
const yieldNow = () => new Promise((resolve) => { channel.port1.onmessage = resolve; channel.port2.postMessage(0); });

async function keepAhead(size) {
  if (job && job.file !== chosen) throw new Superseded();
  sinceYield += size;
  const w = window_;
  const next = ahead[0];
  if (next && !next.bytes && !next.failed && w.start + w.bytes.length - readEnd < (1 << 20)) {
    await next.done;
    sinceYield = 0;
  } else if (sinceYield >= WINDOW_MOST) {
    await yieldNow();
    sinceYield = 0;
  }
  if (job && job.file !== chosen) throw new Superseded();
}

async function load() {
  const binary = Uint8Array.from(atob(TOLVANE_WASM), (c) => c.charCodeAt(0));
  tol = await createTolvane({ wasmBinary: binary });
  tol.readAt = readAt;
  out = tol._malloc(16 * 8);
}

const heapF64 = (i) => tol.HEAPF64[(out >> 3) + i];
const errorText = (w) => tol.UTF8ToString(tol._web_error(w));

class Session {
  constructor(offset) {
    const statusPtr = out;
    this.w = tol._web_open(file.size, offset, statusPtr);
    this.status = this.w ? tol.HEAP32[statusPtr >> 2] : -6;
  }
  // Why the open or the last call failed, as tolvane says it.
  error() {
    if (this.status === NOT_ARCHIVE) return 'not a Tolvane archive';
    const text = this.w ? errorText(this.w) : '';
    return text || tol.UTF8ToString(tol._web_status_text(this.status));
  }
  // The archive's fields: those of its header even where the walk cannot
  // start, which then fails with the reason, as in tolvane.
  info() {
    tol._web_info(this.w, out);
    const f = (i) => heapF64(i);
    return {
      format: f(0), offset: f(1), endOffset: f(2), readingLimit: f(3), innerCompressed: f(4) !== 0,
      innerOffset: f(5), innerStoredLength: f(6), checksums: f(7) !== 0, checksumCount: f(8),
    };
  }
  // The trailer once the walk is over: its kind, and whether it fits the archive.
  trailer(info) {
    const s = tol._web_trailer(this.w, out);
    // A reader that cannot tell the kind still says whether it checks the members.
    if (s !== OK && s !== DAMAGED) return { kind: info.checksums ? TRAILER_CONTENTS : TRAILER_NONE, fits: true };
    return { kind: heapF64(0), fits: s === OK };
  }
  // The next entry, or the status that ended the walk.
  next() {
    const s = tol._web_next(this.w, out);
    if (s !== OK) return s;
    const f = (i) => heapF64(i);
    const nameAt = f(8);
    return {
      kind: f(0), method: f(1), storedLength: f(2), time: f(3), headerOffset: f(4), dataOffset: f(5),
      code: f(6), name: tol.HEAPU8.slice(nameAt, nameAt + f(7)),
    };
  }
  // Calls sink(bytes) for each block of the current member (a view into the
  // heap, valid only during the call); the status at its end.
  async read(sink) {
    for (;;) {
      const s = tol._web_read(this.w, out);
      const at = heapF64(0);
      const size = heapF64(1);
      if (size > 0) sink(tol.HEAPU8.subarray(at, at + size), size);
      if (s !== OK || size === 0) return s;
      await keepAhead(size);
    }
  }
  archiveEnd() {
    return tol._web_archive_end(this.w, out) === OK ? heapF64(0) : null;
  }
  close() {
    tol._web_close(this.w);
  }
}

// Where an entry's data ends in the file; null when its offsets count in the
// expansion of a compressed inner archive.
function entryEndInFile(info, e) {
  const end = e.dataOffset + Math.max(e.storedLength, 0);
  if (info.format !== CONCATENATED) return end;
  return info.innerCompressed ? null : info.innerOffset + end;
}

// The library's walk checked against the file, as tolvane checks it: an
// entry whose data runs past the file's end (given still, as nothing can
// follow it), an archive that ends past it and a trailer that does not fit
// the archive make the archive damaged, as the reader's own failures do.
// A failure is { text } from the library, or { name, end, size } of an
// entry past the end, or { end, size } of the archive, which the page puts
// in words (a name in the code page chosen there).
class CheckedWalk {
  constructor(session, info) {
    this.s = session;
    this.info = info;
    this.ended = OK;
    this.failure = null;
    this.pending = null;
    this.walkedEnd = 0; // how far the entries' data reaches in the file
    this.trailer = null; // as found at the walk's end
  }
  fail(failure) {
    this.failure = failure;
    this.ended = DAMAGED;
    return DAMAGED;
  }
  // The next entry, or the status that ended the walk.
  next() {
    if (this.ended !== OK) return this.ended;
    if (this.pending) return this.fail(this.pending);
    const e = this.s.next();
    if (typeof e === 'object') {
      const end = entryEndInFile(this.info, e);
      if (end !== null && end > this.walkedEnd) this.walkedEnd = end;
      if (end !== null && end > file.size) this.pending = { name: e.name, end, size: file.size };
      return e;
    }
    if (e !== END) {
      this.failure = { text: this.s.error() };
      this.ended = e;
      return e;
    }
    const end = this.s.archiveEnd();
    if (end !== null && end > file.size) return this.fail({ end, size: file.size });
    this.trailer = this.s.trailer(this.info);
    if (!this.trailer.fits) return this.fail({ text: this.s.error() });
    this.ended = END;
    return END;
  }
  // Once the walk has ended: where the archive ends, as far as the header
  // and the entries reach where the library cannot say.
  archiveEnd() {
    const end = this.s.archiveEnd();
    if (end !== null) return end;
    return Math.max(this.info.offset + 14, this.info.offset + this.info.endOffset, this.walkedEnd);
  }
  trailerFound() {
    return this.trailer ?? this.s.trailer(this.info);
  }
}

// One archive's listing: its fields and entries, and how the walk ended.
function list(openAt) {
  const s = new Session(openAt);
  try {
    if (s.status !== OK) return { openAt, openStatus: s.status, error: s.error() };
    const info = s.info();
    const walk = new CheckedWalk(s, info);
    const entries = [];
    let e;
    while (typeof (e = walk.next()) === 'object') entries.push(e);
    const walked = e === END;
    return {
      openAt, openStatus: OK, info, entries, walked, end: walk.archiveEnd(), trailer: walk.trailerFound(),
      failure: walk.failure,
    };
  } finally {
    s.close();
  }
}

// The archives of the file: the one the library finds at its start or after a
// self-extracting stub, then any others further on, as `tolvane scan` finds them.
function findArchives() {
  const archives = [];
  let start = 0;
  const first = list(DETECT);
  if (first.openStatus === OK) {
    archives.push(first);
    start = first.end;
  } else if (first.openStatus !== NOT_ARCHIVE) {
    return { archives: [first], openError: '' };
  }
  let searched = END;
  while (start < file.size && (searched = tol._web_locate(file.size, start, out)) === OK) {
    const offset = heapF64(0);
    const end = heapF64(1);
    archives.push(list(offset));
    start = Math.max(end, offset + 1);
  }
  // A search that failed (a read) is said so; one that found nothing leaves the open's reason.
  if (searched !== OK && searched !== END && archives.length === 0)
    return { archives, openError: `cannot search the file: ${tol.UTF8ToString(tol._web_status_text(searched))}` };
  return { archives, openError: archives.length === 0 ? first.error : '' };
}

// Every member read to its end with the trailer's checksums compared.
async function test(archive) {
  const results = [];
  const s = new Session(archive.openAt);
  try {
    if (s.status !== OK) return { results, walked: false, failure: { text: s.error() } };
    tol._web_set_verify(s.w, 1);
    const walk = new CheckedWalk(s, archive.info);
    let e;
    while (typeof (e = walk.next()) === 'object') {
      const checksum = tol._web_has_checksum(s.w) === 1;
      let expanded = 0;
      let shown = null;
      if (e.kind === 1) shown = [];
      const status = await s.read((block, size) => {
        if (shown && expanded < DISPLAY_SHOWN) shown.push(block.slice(0, DISPLAY_SHOWN - expanded));
        expanded += size;
      });
      const whole = status === OK;
      results.push({
        whole, expanded, error: whole ? '' : s.error(),
        checksum: !checksum ? 'absent' : status === CHECKSUM ? 'mismatch' : whole ? 'verified' : 'unchecked',
        display: shown ? new Blob(shown) : null,
      });
    }
    const walked = e === END;
    return { results, walked, trailer: walk.trailerFound(), failure: walk.failure };
  } finally {
    s.close();
  }
}

// Gathers a member's blocks into a Blob, handing them over in parts so that
// a large member does not stay in the Worker's memory.
class BlobBuilder {
  constructor() {
    this.parts = [];
    this.pending = [];
    this.pendingSize = 0;
  }
  add(block) {
    this.pending.push(block.slice());
    this.pendingSize += block.length;
    if (this.pendingSize >= BLOB_PART) this.flush();
  }
  flush() {
    if (this.pending.length) this.parts.push(new Blob(this.pending));
    this.pending = [];
    this.pendingSize = 0;
  }
  blob() {
    this.flush();
    return new Blob(this.parts, { type: 'application/octet-stream' });
  }
}

// Walks to entry `index` of the archive opened at `openAt`.
function seekEntry(s, index) {
  for (let i = 0; ; ++i) {
    const e = s.next();
    if (typeof e !== 'object') return null;
    if (i === index) return e;
  }
}

async function saveMember(archive, index) {
  const s = new Session(archive.openAt);
  try {
    if (s.status !== OK) return { error: s.error() };
    tol._web_set_verify(s.w, 1);
    if (!seekEntry(s, index)) return { error: s.error() };
    const builder = new BlobBuilder();
    const status = await s.read((block) => builder.add(block));
    return { blob: builder.blob(), whole: status === OK, error: status === OK ? '' : s.error() };
  } finally {
    s.close();
  }
}

// The members of the plan ({ archive, index, name, time } in archive order) as
// one zip, each streamed from the library into the zip writer.
async function zipMembers(archives, plan) {
  let s = null;
  let at = null; // { archive, index } of the entry s stands on
  function* files() {
    for (const p of plan) {
      if (!at || at.archive !== p.archive || at.index >= p.index) {
        if (s) s.close();
        s = new Session(archives[p.archive].openAt);
        if (s.status !== OK) throw new Error(s.error());
        tol._web_set_verify(s.w, 1);
        at = { archive: p.archive, index: -1 };
      }
      while (at.index < p.index) {
        if (typeof s.next() !== 'object') throw new Error(s.error());
        ++at.index;
      }
      const session = s;
      const input = new ReadableStream({
        async pull(controller) {
          const r = tol._web_read(session.w, out);
          const block = heapF64(0);
          const size = heapF64(1);
          if (r !== OK) {
            controller.error(new Error(session.error()));
          } else if (size === 0) {
            controller.close();
          } else {
            controller.enqueue(tol.HEAPU8.slice(block, block + size));
            await keepAhead(size);
          }
        },
      });
      yield { name: p.name, lastModified: new Date(p.time * 1000), input };
    }
  }
  try {
    return new Blob([await new Response(makeZip(files())).blob()], { type: 'application/zip' });
  } finally {
    if (s) s.close();
  }
}

let archives = [];
const ready = load();

// Messages are handled one after the other. A file chosen while another is
// still being read stops the work on that one at its next pause.
let chosen = 0; // the id of the file chosen last
class Superseded extends Error {}
let queue = Promise.resolve();

onmessage = (event) => {
  const m = event.data;
  if (m.type === 'open') chosen = m.id;
  queue = queue.then(() => handle(m));
};

async function handle(m) {
  await ready;
  if (m.type === 'open' && m.id !== chosen) return;
  try {
    if (m.type === 'open') {
      file = m.file;
      window_ = { start: 0, bytes: new Uint8Array(0) };
      ahead = [];
      job = { total: file.size, file: m.id };
      const found = findArchives();
      archives = found.archives;
      postMessage({ type: 'listed', id: m.id, archives, openError: found.openError });
      const tests = [];
      for (const a of archives) tests.push(a.openStatus === OK ? await test(a) : null);
      job = null;
      postMessage({ type: 'tested', id: m.id, tests });
    } else if (m.type === 'save') {
      job = { total: file.size, file: chosen };
      const saved = await saveMember(archives[m.archive], m.index);
      job = null;
      postMessage({ type: 'saved', id: m.id, ...saved });
    } else if (m.type === 'zip') {
      job = { total: file.size, file: chosen };
      const blob = await zipMembers(archives, m.plan);
      job = null;
      postMessage({ type: 'zipped', id: m.id, blob });
    }
  } catch (e) {
    job = null;
    const error = e instanceof Superseded ? 'another file was chosen' : String(e && e.message ? e.message : e);
    postMessage({ type: 'failed', id: m.id, error });
  }
}
