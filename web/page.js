// The page: hands the opened file to the worker and shows what comes back. The worker and the
// .wasm are fetched once when the page loads, so that it works offline from then on.
const $ = (id) => document.getElementById(id);
const shiftJis = new TextDecoder('shift_jis');
// Past this the progress and the Cancel button are shown.
const quietRunMs = 500;

let workerUrl = null;
let wasmModule = null;
let worker = null;
let workerReady = null;
let running = null;    // {resolve, reject, shown} of the run in progress
let opened = null;     // {name, bytes} of the file opened last
let objectUrls = [];

function setState(state, status) {
  document.body.dataset.state = state;
  $('status').textContent = status;
}

async function compileWasm() {
  try {
    return await WebAssembly.compileStreaming(fetch('d88tools.wasm'));
  } catch {
    // A server that does not send application/wasm.
    return WebAssembly.compile(await (await fetch('d88tools.wasm')).arrayBuffer());
  }
}

function startWorker() {
  worker = new Worker(workerUrl);
  workerReady = new Promise((resolve, reject) => {
    worker.onmessage = ({data}) => (data.type === 'ready' ? resolve() : reject(new Error(data.message)));
  });
  worker.postMessage({type: 'init', module: wasmModule});
}

// Sends one job to the worker; resolves with its result. A job still running is ended.
async function run(job) {
  if (running) cancel('');
  const started = performance.now();
  const shown = setTimeout(() => {
    $('progress').hidden = false;
    $('cancel').hidden = false;
  }, quietRunMs);
  setState('busy', 'Working…');
  await workerReady;
  return new Promise((resolve, reject) => {
    running = {resolve, reject, shown};
    worker.onmessage = ({data}) => {
      if (data.type === 'progress') return showProgress(data, started);
      finishRun();
      if (data.type === 'error') reject(new Error(data.message));
      else resolve(data);
    };
    worker.postMessage(job);
  });
}

// A total of 0: the stage does not know how much is left; done counts what is behind it.
function showProgress({stage, done, total}, started) {
  const seconds = ((performance.now() - started) / 1000).toFixed(1);
  if (total > 0) {
    $('progress').max = total;
    $('progress').value = done;
  } else {
    $('progress').removeAttribute('value');
  }
  const count = total > 1 ? ` ${done} of ${total}` : total === 0 && done > 0 ? ` ${done}` : '';
  $('status').textContent = `Working: ${stage}${count} (${seconds} s)…`;
}

function finishRun() {
  clearTimeout(running.shown);
  running = null;
  $('progress').hidden = true;
  $('cancel').hidden = true;
}

// Ends the run in progress: the worker is dropped and a fresh one made from what was loaded.
function cancel(status = 'Cancelled.') {
  if (!running) return;
  const {reject} = running;
  finishRun();
  worker.terminate();
  startWorker();
  reject(new DOMException('cancelled', 'AbortError'));
  setState('cancelled', status);
}

function fileUrl(data, type) {
  const url = URL.createObjectURL(data instanceof Blob ? data : new Blob([data], {type}));
  objectUrls.push(url);
  return url;
}

// data: a Blob, or bytes of the type.
function link(element, data, fileName, type) {
  element.href = fileUrl(data, type);
  element.download = fileName;
  return element;
}

// A file's link gets its object URL only when it is about to be used: making thousands of them
// up front would hold the page up.
const linkedData = new WeakMap();

function fileLink(data, fileName) {
  const made = document.createElement('a');
  made.href = '#';
  made.download = fileName;
  made.textContent = fileName;
  linkedData.set(made, data);
  return made;
}

function lendUrl(event) {
  const target = event.target instanceof Element ? event.target.closest('a') : null;
  const data = target && linkedData.get(target);
  if (!data) return;
  target.href = fileUrl(data);
  linkedData.delete(target);
}

function fileItem(data, fileName, size, note = '') {
  const item = document.createElement('li');
  if (data) {
    item.append(fileLink(data, fileName), ` ${size} bytes`);
  } else {
    item.append(fileName, ` ${size} bytes (not kept: ${note})`);
  }
  return item;
}

function withoutCr(text) {
  return text.replaceAll('\r\n', '\n');
}

function concatenated(parts) {
  const whole = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    whole.set(part, at);
    at += part.length;
  }
  return whole;
}

function element(tag, className, text) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

function baseNameOf(name) {
  return name.replace(/\.[^.]*$/, '');
}

// d88info's report on the disk of the image's bytes and its picture, asked of the worker when
// first opened (when no run is going on).
function reportDetails(disk, name, bytes) {
  const details = element('details');
  const picture = element('img', 'picture');
  picture.alt = `the sectors of disk ${disk + 1}`;
  const report = element('pre', 'report');
  details.append(element('summary', '', 'd88info: picture and report'), picture, report);
  let asked = false;
  details.addEventListener('toggle', async () => {
    if (!details.open || asked) return;
    if (running) {
      details.open = false;
      return;
    }
    asked = true;
    const status = $('status').textContent;
    try {
      const result = await run({type: 'report', disk, name, bytes});
      picture.src = fileUrl(result.picture);
      report.textContent = withoutCr(shiftJis.decode(result.text));
      setState('done', status);
    } catch (error) {
      asked = false;
      if (error.name !== 'AbortError') setState('error', error.message);
    }
  });
  return details;
}

function showImage(result) {
  const {name, layout, disks, extracted, zip, dropped} = result;
  const program = layout === 'ts' ? 'd88ts' : 'd88lsn';
  $('image-name').textContent = `${name}: ${disks.length} disk${disks.length === 1 ? '' : 's'}`;
  for (const radio of document.querySelectorAll('input[name=layout]')) radio.checked = radio.value === layout;
  const fits = disks.filter((disk) => disk.layout).map((disk) => `disk ${disk.index + 1}: ${disk.layout}`);
  $('guess').textContent = fits.length ? `(the directories look like ${fits.join(', ')})` : '(no disk looks like either layout)';

  const listing = concatenated(extracted.map((disk) => disk.listing));
  const notes = concatenated(extracted.map((disk) => disk.notes));
  $('listing').textContent = withoutCr(shiftJis.decode(listing));
  $('notes').textContent = withoutCr(shiftJis.decode(notes));
  link($('listing-file'), listing, `${baseNameOf(name)}.${program}.txt`, 'text/plain');
  link($('notes-file'), notes, `${baseNameOf(name)}.${program}.notes.txt`, 'text/plain');
  link($('image-zip'), zip, `${baseNameOf(name)}.zip`);
  $('page-notes').textContent = dropped
    ? `${dropped} files are listed but not kept: together they are more than this page holds.` : '';

  const sections = disks.map((disk) => {
    const section = element('article', 'disk');
    section.dataset.disk = disk.index + 1;
    const title = disk.readable ? `Disk ${disk.index + 1}: "${shiftJis.decode(disk.name)}"` : `Disk ${disk.index + 1}`;
    section.append(element('h3', '', title));
    section.append(element('p', 'quiet guess', `d88info: ${shiftJis.decode(disk.guess)}`));
    const files = element('ul', 'files');
    for (const file of extracted[disk.index].files) {
      const item = fileItem(file.data, file.fileName, file.size, 'too much for the page');
      // The name's bytes as the directory holds them.
      item.dataset.name = file.nameHex;
      files.append(item);
    }
    section.append(files);
    section.append(reportDetails(disk.index, name, result.bytes));
    return section;
  });
  $('disks').replaceChildren(...sections);
  $('container').hidden = true;
  $('image').hidden = false;
}

function showContainer({name, lines, pieces, zip}) {
  $('container-name').textContent = name;
  $('report').textContent = lines.join('\n');
  link($('container-zip'), zip, `${baseNameOf(name)}.pieces.zip`);
  $('container-zip').hidden = pieces.length === 0;
  $('pieces').replaceChildren(...pieces.map((piece) => fileItem(piece.data, piece.name, piece.data.size)));
  $('image').hidden = true;
  $('container').hidden = false;
}

function kindOf(name) {
  const chosen = $('kind').value;
  if (chosen !== 'auto') return chosen;
  return /\.kvz$/i.test(name) ? 'container' : 'image';
}

async function show(layout = null) {
  if (!opened) return;
  for (const url of objectUrls) URL.revokeObjectURL(url);
  objectUrls = [];
  const {name, bytes} = opened;
  const kind = kindOf(name);
  try {
    if (kind === 'container') {
      showContainer(await run({
        type: 'container', name, bytes,
        baseName: $('base-name').value.replaceAll(' ', ''),
        keepSmall: $('keep-small').checked,
        forcePattern2: $('force-pattern2').checked,
      }));
    } else {
      showImage({...await run({type: 'image', name, bytes, layout}), bytes});
    }
    setState('done', `${name}: done.`);
  } catch (error) {
    if (error.name !== 'AbortError') setState('error', `${name}: ${error.message}`);
  }
}

async function openFile(file) {
  if (!file) return;
  opened = {name: file.name, bytes: await file.arrayBuffer()};
  // So that opening the same file again is a change too.
  $('file').value = '';
  await show();
}

function wire() {
  for (const type of ['pointerdown', 'focusin', 'contextmenu', 'click']) document.addEventListener(type, lendUrl, true);
  $('file').addEventListener('change', () => openFile($('file').files[0]));
  $('kind').addEventListener('change', () => show());
  $('cancel').addEventListener('click', () => cancel());
  for (const radio of document.querySelectorAll('input[name=layout]')) {
    radio.addEventListener('change', () => show(radio.value));
  }
  for (const id of ['keep-small', 'force-pattern2']) $(id).addEventListener('change', () => show());
  $('base-name').addEventListener('change', () => show());
  $('cut-options').addEventListener('submit', (event) => {
    event.preventDefault();
    show();
  });
  const drop = $('open');
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
  document.addEventListener('dragleave', () => drop.classList.remove('over'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    openFile(event.dataTransfer.files[0]);
  });
}

async function load() {
  wire();
  try {
    const [source, module] = await Promise.all([fetch('worker.js').then((response) => response.text()), compileWasm()]);
    workerUrl = URL.createObjectURL(new Blob([source], {type: 'text/javascript'}));
    wasmModule = module;
    startWorker();
    await workerReady;
    setState('ready', 'Ready.');
  } catch (error) {
    setState('error', `The page could not load its code: ${error.message}`);
  }
}

load();
