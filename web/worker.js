// The page's worker: runs the WebAssembly build on the file the user opened and packs the .zip,
// so that the page stays responsive whatever the input. The emscripten glue (createD88Tools) and
// fflate stand in front of this code in the served worker.js.
'use strict';

// Files past this many bytes in all are listed but not kept (see extractImage).
const keepLimit = 256 * 1024 * 1024;
// Past this many bytes in all the .zip stores its files as they are: deflating them would take
// longer than the extraction.
const deflateLimit = 32 * 1024 * 1024;
const shiftJis = new TextDecoder('shift_jis');
const utf16 = new TextDecoder('utf-16le');

let tools = null;

// Files go to the page as Blobs, made here: the page only links them.
function zipBlob(entries) {
  const total = Object.values(entries).reduce((sum, data) => sum + data.length, 0);
  return new Blob([fflate.zipSync(entries, {level: total > deflateLimit ? 0 : 6})], {type: 'application/zip'});
}

const blob = (data) => new Blob([data], {type: 'application/octet-stream'});

function post(message) {
  self.postMessage(message);
}

function progress(stage) {
  return (done, total) => post({type: 'progress', stage, done, total});
}

function text(units) {
  return utf16.decode(units);
}

// The layout most disks fit; a tie goes to the first of lsn and ts, and an image that fits
// neither is read as lsn.
function guessLayout(disks) {
  const counts = {lsn: 0, ts: 0};
  for (const disk of disks) if (disk.layout) counts[disk.layout]++;
  return counts.ts > counts.lsn ? 'ts' : 'lsn';
}

// The name a file is handed out under: its bytes as Shift_JIS, or, when they are not, with the
// bytes outside printable ASCII (and '%') as %XX, so that no two names meet.
function fileNameOf(bytes) {
  const decoded = shiftJis.decode(bytes);
  if (!decoded.includes('\uFFFD')) return decoded;
  const escape = (byte) => `%${byte.toString(16).toUpperCase().padStart(2, '0')}`;
  return Array.from(bytes, (byte) => (byte > 0x20 && byte < 0x7F && byte !== 0x25 ? String.fromCharCode(byte) : escape(byte))).join('');
}

const hex = (bytes) => Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');

function openImage({name, bytes, layout}) {
  const image = new Uint8Array(bytes);
  const disks = tools.inspectImage(image, progress('inspecting'));
  const chosen = layout || guessLayout(disks);
  const extracted = tools.extractImage(image, chosen, keepLimit, progress('extracting'));
  // One folder a disk: the files its entries write, a later one of a name in place of the earlier.
  const entries = {};
  let dropped = 0;
  for (const disk of extracted) {
    for (const file of disk.files) {
      file.nameHex = hex(file.name);
      file.fileName = fileNameOf(file.name);
      if (file.data === null) {
        dropped++;
        continue;
      }
      entries[`disk${disk.index + 1}/${file.fileName}`] = file.data;
    }
  }
  post({type: 'progress', stage: 'packing', done: 0, total: 1});
  const zip = zipBlob(entries);
  for (const disk of extracted) {
    for (const file of disk.files) {
      delete file.name;
      if (file.data !== null) file.data = blob(file.data);
    }
  }
  post({type: 'image', name, layout: chosen, disks, extracted, zip, dropped});
}

function openContainer({name, bytes, baseName, keepSmall, forcePattern2}) {
  const units = (value) => new Uint8Array(Uint16Array.from({length: value.length}, (_, i) => value.charCodeAt(i)).buffer);
  const result = tools.splitContainer(new Uint8Array(bytes), units(name), units(baseName), keepSmall,
                                      forcePattern2, progress('cutting'));
  const lines = result.lines.map(text);
  post({type: 'progress', stage: 'packing', done: 0, total: 1});
  const entries = {};
  for (const piece of result.pieces) entries[text(piece.name)] = piece.data;
  const pieces = Object.entries(entries).map(([name, data]) => ({name, data: blob(data)}));
  post({type: 'container', name, lines, pieces, zip: zipBlob(entries)});
}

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
      const report = tools.diskReport(new Uint8Array(message.bytes), message.disk, message.name);
      post({type: 'report', text: report.text, picture: new Blob([report.picture], {type: 'image/svg+xml'})});
    } else if (message.type === 'container') {
      openContainer(message);
    }
  } catch (error) {
    post({type: 'error', message: String(error && error.message || error)});
  }
};
