// Copyright (c) 2026 the Tolvane developers. MIT licence.
// Member names as `tolvane list --charset=CS` shows them: the stored bytes
// converted from the code page (U+FFFD for a byte it has no character for),
// then each control character as '^' and the byte XOR 0x40, as `cat -v`
// shows it, a C1 control (U+0080 to U+009F) as 'M-^' and the same of its
// low seven bits. "raw" keeps the bytes, read as UTF-8 with each byte of an
// invalid sequence replaced by U+FFFD.
import { CODE_PAGES } from './codepages.js';

export const CHARSETS = [...Object.keys(CODE_PAGES), 'raw'];
export const DEFAULT_CHARSET = 'cp437';

// The length of the valid UTF-8 sequence at bytes[i], 0 when there is none
// (overlong forms, surrogates and values past U+10FFFF are not valid).
function utf8Sequence(bytes, i) {
  const c = bytes[i];
  if (c < 0x80) return 1;
  let length;
  let low = 0x80;
  let high = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) {
    length = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    length = 3;
    if (c === 0xe0) low = 0xa0;
    if (c === 0xed) high = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    length = 4;
    if (c === 0xf0) low = 0x90;
    if (c === 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (bytes.length - i < length) return 0;
  if (bytes[i + 1] < low || bytes[i + 1] > high) return 0;
  for (let k = 2; k < length; ++k) if (bytes[i + k] < 0x80 || bytes[i + k] > 0xbf) return 0;
  return length;
}

function decodeUtf8(bytes) {
  let out = '';
  for (let i = 0; i < bytes.length; ) {
    const n = utf8Sequence(bytes, i);
    if (n === 0) {
      out += '\ufffd';
      ++i;
      continue;
    }
    let cp = n === 1 ? bytes[i] : bytes[i] & (0x7f >> n);
    for (let k = 1; k < n; ++k) cp = (cp << 6) | (bytes[i + k] & 0x3f);
    out += String.fromCodePoint(cp);
    i += n;
  }
  return out;
}

// The text of the bytes in the code page, control characters as they are.
export function decodeBytes(bytes, charset) {
  if (charset === 'raw') return decodeUtf8(bytes);
  const high = CODE_PAGES[charset];
  let out = '';
  for (const b of bytes) out += b < 0x80 ? String.fromCharCode(b) : high[b - 0x80];
  return out;
}

export function shownText(text) {
  return text.replace(/[\u0000-\u001f\u007f-\u009f]/g, (c) => {
    const n = c.charCodeAt(0);
    return n < 0x80 ? '^' + String.fromCharCode(n ^ 0x40) : 'M-^' + String.fromCharCode((n - 0x80) ^ 0x40);
  });
}

export function shownName(bytes, charset) {
  return shownText(decodeBytes(bytes, charset));
}

// Why a name (converted, not shown) would not be written as a file, as
// tolvane extract refuses it, or '' when it may be.
function isSeparator(c) {
  return c === '/' || c === '\\';
}

export function unsafeReason(name) {
  if (name.length === 0) return 'an empty name';
  if (name.includes('\0')) return 'a zero byte in the name';
  if (isSeparator(name[0])) return 'an absolute name';
  if (/^[A-Za-z]:/.test(name)) return 'a drive name';
  const parts = name.split(/[/\\]/);
  if (parts.includes('..')) return 'a ".." component';
  if (!parts.some((p) => p !== '' && p !== '.')) return 'no file name';
  if (isSeparator(name[name.length - 1])) return 'a name that ends in a separator';
  return '';
}

// The path a safe name is written to: '/' and '\' both separate, "." and
// empty components are left out.
export function safePath(name) {
  return name
    .split(/[/\\]/)
    .filter((p) => p !== '' && p !== '.')
    .join('/');
}

// "YYYY-MM-DDTHH:MM:SSZ" of a time stamp in seconds since 1970 (UTC).
export function isoTime(seconds) {
  return new Date(seconds * 1000).toISOString().replace(/\.\d{3}Z$/, 'Z');
}
