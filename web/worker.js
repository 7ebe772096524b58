// The page's worker: runs the WebAssembly build on the file the user opened and packs the .zip,
// so that the page stays responsive whatever the input. The emscripten glue (createD88Tools) and
// fflate stand in front of this code in the served worker.js.
'use strict';

// Files past this many bytes in all are listed but not kept (see extractImage).
const keepLimit = 512 * 1024 * 1024;
const shiftJis = new TextDecoder('shift_jis');
const utf16 = new TextDecoder('utf-16le');

let tools = null;

function post(message, transfer = []) {
  self.postMessage(message, transfer);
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

function openImage({name, bytes, layout}) {
  const image = new Uint8Array(bytes);
  post({type: 'progress', stage: 'inspecting', done: 0, total: 1});
  const disks = tools.inspectImage(image);
  const chosen = layout || guessLayout(disks);
  const extracted = tools.extractImage(image, chosen, keepLimit, progress('extracting'));
  // One folder a disk; within a disk a later entry of the same name replaces the earlier, as it
  // does in a directory.
  const entries = {};
  let kept = 0;
  let dropped = 0;
  for (const disk of extracted) {
    const folder = `disk${disk.index + 1}/`;
    for (const file of disk.files) {
      file.fileName = shiftJis.decode(file.name);
      if (file.data === null) {
        dropped++;
        continue;
      }
      entries[folder + file.fileName] = file.data;
      kept++;
    }
  }
  post({type: 'progress', stage: 'packing', done: 0, total: 1});
  const zip = fflate.zipSync(entries);
  const transfer = [zip.buffer];
  for (const disk of extracted) for (const file of disk.files) if (file.data) transfer.push(file.data.buffer);
  post({type: 'image', name, layout: chosen, disks, extracted, zip, kept, dropped}, transfer);
}

function openContainer({name, bytes, baseName, keepSmall, forcePattern2}) {
  const units = (value) => new Uint8Array(Uint16Array.from({length: value.length}, (_, i) => value.charCodeAt(i)).buffer);
  const result = tools.splitContainer(new Uint8Array(bytes), units(name), units(baseName), keepSmall,
                                      forcePattern2, progress('cutting'));
  const lines = result.lines.map(text);
  const pieces = result.pieces.map((piece) => ({name: text(piece.name), data: piece.data}));
  post({type: 'progress', stage: 'packing', done: 0, total: 1});
  const entries = {};
  for (const piece of pieces) entries[piece.name] = piece.data;
  const zip = fflate.zipSync(entries);
  post({type: 'container', name, lines, pieces, zip},
       [zip.buffer, ...pieces.map((piece) => piece.data.buffer)]);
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
    } else if (message.type === 'container') {
      openContainer(message);
    }
  } catch (error) {
    post({type: 'error', message: String(error && error.message || error)});
  }
};
