// The page's worker: runs the WebAssembly build on the file the user opened and packs the .zip on
// request, so that the page stays responsive whatever the input. The file comes as the File
// itself and is read here a window at a time; the emscripten glue (createD88Tools) stands in
// front of this code in the served worker.js.
'use strict';

// Files past this many bytes in all are listed but not kept (see extractImage).
const keepLimit = 256 * 1024 * 1024;
// The programs read no more of an image than this.
const imageLimit = 2 ** 31;
// The file is read this much at a time, for the image, the container's scan and the CRC-32.
const windowSize = 4 * 1024 * 1024;
const utf16 = new TextDecoder('utf-16le');
const utf8 = new TextDecoder();
const reader = new FileReaderSync();

let tools = null;
let imageToken = null;  // the file whose image is in the module's memory

function post(message) {
  self.postMessage(message);
}

function progress(stage) {
  return (done, total) => post({type: 'progress', stage, done, total});
}

// Reads target.length bytes of the blob from start into target. Read as base64 text, the
// window is a string on the script's own heap, which the collector frees as the next is read,
// and is decoded straight into target: read as an ArrayBuffer, each window would be memory
// outside that heap, freed only long after while a run never yields (about 800 MiB held for a
// 1.9 GB file). Browsers without setFromBase64 take the ArrayBuffer.
const base64Reads = typeof Uint8Array.prototype.setFromBase64 === 'function';

function readInto(blob, start, target) {
  const slice = blob.slice(start, start + target.length);
  if (base64Reads) {
    const url = reader.readAsDataURL(slice);
    const {written} = target.setFromBase64(url.slice(url.indexOf(',') + 1));
    if (written !== target.length) throw new Error(`${target.length} bytes asked, ${written} read`);
  } else {
    target.set(new Uint8Array(reader.readAsArrayBuffer(slice)));
  }
}

// One window of the file, for the CRC-32, in a buffer read again for each.
const windowBuffer = new Uint8Array(windowSize);

function readWindow(blob, start, size) {
  const window = windowBuffer.subarray(0, size);
  readInto(blob, start, window);
  return window;
}

const units = (value) => new Uint8Array(Uint16Array.from({length: value.length}, (_, i) => value.charCodeAt(i)).buffer);

// The image into the module's memory, a window at a time, once for every call on it.
function loadImage(file, token) {
  if (imageToken === token) return;
  imageToken = null;
  const buffer = tools.imageBuffer(Math.min(file.size, imageLimit));
  if (buffer === null) throw new Error(`${file.name} is more than this page's memory holds`);
  for (let at = 0; at < buffer.length; at += windowSize) {
    post({type: 'progress', stage: 'reading', done: at, total: buffer.length});
    readInto(file, at, buffer.subarray(at, Math.min(at + windowSize, buffer.length)));
  }
  tools.openImage();
  imageToken = token;
}

function openImage({file, token, layouts}) {
  loadImage(file, token);
  const disks = tools.inspectImage(progress('inspecting'));
  // Each disk in the layout asked for it, else in the one asked for all, else in the one its
  // report finds.
  const chosen = disks.map((disk) => layouts[disk.index] || layouts.all || disk.layout);
  const extracted = tools.extractImage(chosen, keepLimit, progress('extracting'));
  // Its note is said before the disks' lines, by the program of the first layout read.
  const headers = tools.imageHeaders(layouts.all || chosen.find(Boolean) || 'lsn', file.name);
  for (const disk of extracted) {
    disk.data = new Blob([disk.data], {type: 'application/octet-stream'});
  }
  post({type: 'image', disks, extracted, headers});
}

function diskReport({file, token, disk, name}) {
  loadImage(file, token);
  const report = tools.diskReport(disk, name);
  post({type: 'report', text: report.text, picture: report.picture});
}

// The image converted as d88conv converts it: its lines, and its files as Blobs, none when refused.
function convertImage({file, token, format, outputName, lossy}) {
  loadImage(file, token);
  const result = tools.convertImage(file.name, format, outputName, lossy);
  const files = result.files.map(({name, data}) => ({name: utf8.decode(name), data: new Blob([data], {type: 'application/octet-stream'})}));
  post({type: 'converted', lines: result.lines, refused: result.refused, files});
}

// The scan reads the file through this, a window at a time, into the module's memory; its
// place in the file is the progress.
function containerReader(file, stage) {
  let told = 0;
  return (start, target) => {
    if (start >= told) {
      post({type: 'progress', stage, done: start, total: file.size});
      told = start + windowSize;
    }
    readInto(file, start, target);
  };
}

function openContainer({file, baseName, keepSmall, forcePattern2}) {
  const result = tools.splitContainer(file.size, containerReader(file, 'scanning'), units(file.name), units(baseName),
                                      keepSmall, forcePattern2);
  // Each text as one string and where its items end: one string crosses to the page for all.
  const texts = ({text, ends}) => ({text: utf16.decode(text), ends});
  const lines = texts(result.lines);
  const pieces = {names: texts(result.pieces.names), places: result.pieces.places};
  // A run refused before its scan: what the scan finds tells the user what the file is.
  let found = null;
  if (!lines.text.startsWith('Target:')) {
    found = tools.countPieces(file.size, containerReader(file, 'scanning'), forcePattern2);
  }
  post({type: 'container', lines, pieces, found});
}

// ---- The .zip, on request ----

// CRC-32 (of zip), eight bytes a step through eight tables.
const crcTables = (() => {
  const tables = new Int32Array(8 * 256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    tables[n] = c;
  }
  for (let n = 0; n < 256; n++) {
    for (let k = 1; k < 8; k++) tables[k * 256 + n] = (tables[(k - 1) * 256 + n] >>> 8) ^ tables[tables[(k - 1) * 256 + n] & 0xFF];
  }
  return tables;
})();

function crcOf(crc, bytes) {
  const t = crcTables;
  let c = ~crc;
  let i = 0;
  for (const end = bytes.length - 7; i < end; i += 8) {
    const low = c ^ (bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | bytes[i + 3] << 24);
    c = t[1792 + (low & 0xFF)] ^ t[1536 + ((low >>> 8) & 0xFF)] ^ t[1280 + ((low >>> 16) & 0xFF)] ^ t[1024 + (low >>> 24)] ^
        t[768 + bytes[i + 4]] ^ t[512 + bytes[i + 5]] ^ t[256 + bytes[i + 6]] ^ t[bytes[i + 7]];
  }
  for (; i < bytes.length; i++) c = t[(c ^ bytes[i]) & 0xFF] ^ (c >>> 8);
  return ~c >>> 0;
}

const encoder = new TextEncoder();

// MS-DOS time and date of now, as zip entries carry them.
function dosTime(date) {
  const time = (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1);
  const day = ((Math.max(date.getFullYear(), 1980) - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate();
  return {time, day};
}

function header(signature, length) {
  const bytes = new Uint8Array(length);
  const view = new DataView(bytes.buffer);
  view.setUint32(0, signature, true);
  return {bytes, view};
}

// The CRC-32 of each part ({source, start, size}), in one pass over each source, a window at a
// time: parts that lie side by side in one file (the pieces of a container, the files of a
// disk) cost one read for all of them, and the stretches between parts are not read.
function crcsOf(parts) {
  const crcs = new Array(parts.length).fill(0);
  const total = parts.reduce((sum, part) => sum + part.size, 0);
  let done = 0;
  const bySource = new Map();
  parts.forEach((part, index) => {
    if (!bySource.has(part.source)) bySource.set(part.source, []);
    bySource.get(part.source).push(index);
  });
  for (const [source, indices] of bySource) {
    indices.sort((a, b) => parts[a].start - parts[b].start);
    let first = 0;  // the first part not yet read to its end
    let at = 0;
    while (first < indices.length) {
      const next = parts[indices[first]];
      if (next.start + next.size <= at) {
        first++;
        continue;
      }
      at = Math.max(at, next.start);
      const end = Math.min(source.size, at + windowSize);
      post({type: 'progress', stage: 'zip: CRC-32', done, total});
      const window = readWindow(source, at, end - at);
      for (let i = first; i < indices.length && parts[indices[i]].start < end; i++) {
        const part = parts[indices[i]];
        const from = Math.max(part.start, at);
        const to = Math.min(part.start + part.size, end);
        if (from < to) {
          crcs[indices[i]] = crcOf(crcs[indices[i]], window.subarray(from - at, to - at));
          done += to - from;
        }
      }
      at = end;
    }
  }
  return crcs;
}

// A stored .zip of the parts ({path, source, start, size}) as one Blob of its headers and slices
// of the sources: nothing is copied. Names are UTF-8 (flag bit 11).
function zipBlob(parts) {
  if (parts.length > 0xFFFF) throw new Error('too many files for one .zip');
  const {time, day} = dosTime(new Date());
  const crcs = crcsOf(parts);
  const pieces = [];
  const central = [];
  let offset = 0;
  parts.forEach(({path, source, start, size}, index) => {
    // Each slice is told to the browser on its own: thousands take seconds.
    if (index % 1024 === 0) post({type: 'progress', stage: 'zip: headers', done: index, total: parts.length});
    const crc = crcs[index];
    const name = encoder.encode(path);
    const local = header(0x04034B50, 30 + name.length);
    const fields = (view, at) => {
      view.setUint16(at, 20, true);            // version needed: 2.0
      view.setUint16(at + 2, 0x0800, true);    // names in UTF-8
      view.setUint16(at + 4, 0, true);         // stored
      view.setUint16(at + 6, time, true);
      view.setUint16(at + 8, day, true);
      view.setUint32(at + 10, crc, true);
      view.setUint32(at + 14, size, true);
      view.setUint32(at + 18, size, true);
      view.setUint16(at + 22, name.length, true);
    };
    fields(local.view, 4);
    local.bytes.set(name, 30);
    const entry = header(0x02014B50, 46 + name.length);
    entry.view.setUint16(4, 20, true);         // made by: 2.0
    fields(entry.view, 6);
    entry.view.setUint32(42, offset, true);
    entry.bytes.set(name, 46);
    pieces.push(local.bytes, source.slice(start, start + size));
    central.push(entry.bytes);
    offset += local.bytes.length + size;
    if (offset > 0xFFFFFFFF) throw new Error('more than 4 GiB for one .zip');
  });
  const centralSize = central.reduce((sum, entry) => sum + entry.length, 0);
  const end = header(0x06054B50, 22);
  end.view.setUint16(8, parts.length, true);
  end.view.setUint16(10, parts.length, true);
  end.view.setUint32(12, centralSize, true);
  end.view.setUint32(16, offset, true);
  return new Blob([...pieces, ...central, end.bytes], {type: 'application/zip'});
}

// parts: {path, blob}, or {path, start, size} of the blob or, without one, of file.
function makeZip({file, parts}) {
  post({type: 'zip', zip: zipBlob(parts.map(({path, blob = file, start = 0, size = blob.size}) => ({
    path, source: blob, start, size,
  })))});
}

// For the module's reports: one Shift_JIS character as text, or null when it does not decode.
const shiftJis = new TextDecoder('shift_jis', {fatal: true});
self.decodeShiftJis = (bytes) => {
  try {
    return shiftJis.decode(bytes);
  } catch {
    return null;
  }
};

self.onmessage = async ({data: message}) => {
  try {
    if (message.type === 'init') {
      tools = await createD88Tools({
        instantiateWasm(imports, receive) {
          WebAssembly.instantiate(message.module, imports).then((instance) => receive(instance, message.module));
          return {};
        },
      });
      post({type: 'ready'});
    } else if (message.type === 'image') {
      openImage(message);
    } else if (message.type === 'report') {
      diskReport(message);
    } else if (message.type === 'convert') {
      convertImage(message);
    } else if (message.type === 'container') {
      openContainer(message);
    } else if (message.type === 'zip') {
      makeZip(message);
    }
  } catch (error) {
    imageToken = null;
    post({type: 'error', message: String(error && error.message || error)});
  }
};
