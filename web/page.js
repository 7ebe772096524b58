// The page: hands the opened file to the worker and shows what comes back. The worker and the
// .wasm are fetched once when the page loads, and a service worker keeps them for offline use.
const $ = (id) => document.getElementById(id);
const shiftJis = new TextDecoder('shift_jis');
// Past this the progress and the Cancel button are shown.
const quietRunMs = 500;
// A base name is applied once typing pauses this long, so that a word typed is one run.
const typingPauseMs = 300;
const maxBaseNameLength = 5;
// Long lists are built in blocks of this many lines, each laid out only when it comes near the
// screen (content-visibility in the style sheet): 20,000 pieces cost the page what a screenful does.
const blockLines = 500;

let workerUrl = null;
let wasmModule = null;
let worker = null;
let workerReady = null;
let running = null;    // {resolve, reject, shown, ticker} of the run in progress
let opened = null;     // {file, token} of the file opened last
let tokens = 0;
let objectUrls = [];
// How each disk is read: a layout for all ('all'), and one chosen for a disk (by its index).
let layouts = {};

// tone 'problem': the status says that something was not read, or not as it should be.
function setState(state, status, tone = '') {
  document.body.dataset.state = state;
  $('status').textContent = status;
  $('status').dataset.tone = tone;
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

// A worker whose run failed may be left in any state: a fresh one takes the next run.
function replaceWorker() {
  worker.terminate();
  startWorker();
}

// Sends one job to the worker; resolves with its result. A job still running is ended.
async function run(job) {
  if (running) cancel('');
  const started = performance.now();
  let stage = null;
  const tell = () => showProgress(stage, started);
  const shown = setTimeout(() => {
    $('progress').hidden = false;
    $('cancel').hidden = false;
  }, quietRunMs);
  // The elapsed time goes on between the worker's messages.
  const ticker = setInterval(tell, 250);
  setState('busy', 'Working…');
  return new Promise((resolve, reject) => {
    running = {resolve, reject, shown, ticker};
    workerReady.then(() => {
      if (running?.resolve !== resolve) return;
      worker.onmessage = ({data}) => {
        if (data.type === 'progress') {
          stage = data;
          return tell();
        }
        finishRun();
        if (data.type === 'error') {
          replaceWorker();
          reject(new Error(data.message));
        } else {
          resolve({...data, ms: performance.now() - started});
        }
      };
      worker.postMessage(job);
    });
  });
}

// A total of 0: the stage does not know how much is left.
function showProgress(stage, started) {
  const seconds = ((performance.now() - started) / 1000).toFixed(1);
  if (!stage) {
    $('status').textContent = `Working (${seconds} s)…`;
    return;
  }
  const {done, total} = stage;
  if (total > 0) {
    $('progress').max = total;
    $('progress').value = done;
  } else {
    $('progress').removeAttribute('value');
  }
  const bytes = ['reading', 'scanning', 'zip: CRC-32'].includes(stage.stage);
  const count = bytes ? ` ${sizeText(done)} of ${sizeText(total)}` : total > 1 ? ` ${done} of ${total}` : '';
  $('status').textContent = `Working: ${stage.stage}${count} (${seconds} s)…`;
}

function finishRun() {
  clearTimeout(running.shown);
  clearInterval(running.ticker);
  running = null;
  $('progress').hidden = true;
  $('cancel').hidden = true;
}

// Ends the run in progress: the worker is dropped and a fresh one made from what was loaded.
function cancel(status = 'Cancelled.') {
  if (!running) return;
  const {reject} = running;
  finishRun();
  replaceWorker();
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

// Chromium drops leading dots from a download's name (and Windows a last dot or blank, which
// the name rule has made '_' already): each becomes '_', so that the name is kept as given.
function downloadName(fileName) {
  return fileName.replace(/^[. ]+/, (lead) => '_'.repeat(lead.length));
}

// Downloads are bytes of no known type, so that the browser adds no extension of its own to a
// name without one.
const octets = 'application/octet-stream';

// A file's link gets its object URL only when it is about to be used: making thousands of them
// up front would hold the page up. makeBlob gives the file's Blob (a slice: nothing is copied).
const linkedData = new WeakMap();

function fileLink(makeBlob, fileName) {
  const made = document.createElement('a');
  made.href = '#';
  made.download = downloadName(fileName);
  made.textContent = fileName;
  linkedData.set(made, makeBlob);
  return made;
}

function lendUrl(event) {
  const target = event.target instanceof Element ? event.target.closest('a') : null;
  const makeBlob = target && linkedData.get(target);
  if (!makeBlob) return;
  target.href = fileUrl(makeBlob());
  linkedData.delete(target);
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

const plural = (count, word) => `${count} ${word}${count === 1 ? '' : 's'}`;

// A size for people: bytes below 1 KiB, then KiB, MiB and GiB with one decimal.
function sizeText(bytes) {
  if (bytes < 1024) return plural(bytes, 'byte');
  let value = bytes / 1024;
  for (const unit of ['KiB', 'MiB']) {
    if (Number(value.toFixed(1)) < 1024) return `${value.toFixed(1)} ${unit}`;
    value /= 1024;
  }
  return `${value.toFixed(1)} GiB`;
}

const hex = (bytes) => Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');

// The name a file is handed out under: its bytes as Shift_JIS, or, when they are not, with the
// bytes outside printable ASCII (and '%') as %XX, so that no two names meet.
function fileNameOf(bytes) {
  const decoded = shiftJis.decode(bytes);
  if (!decoded.includes('\uFFFD')) return decoded;
  const escape = (byte) => `%${byte.toString(16).toUpperCase().padStart(2, '0')}`;
  return Array.from(bytes, (byte) => (byte > 0x20 && byte < 0x7F && byte !== 0x25 ? String.fromCharCode(byte) : escape(byte))).join('');
}

// Asks the worker for a .zip of the parts, then offers it under fileName beside the button.
function zipControl(button, saveLink, fileName, makeJob) {
  saveLink.hidden = true;
  button.hidden = false;
  button.onclick = async () => {
    const status = $('status').textContent;
    const {tone} = $('status').dataset;
    try {
      const {zip} = await run(makeJob());
      link(saveLink, zip, fileName);
      saveLink.textContent = `Save ${fileName} (${sizeText(zip.size)})`;
      saveLink.hidden = false;
      button.hidden = true;
      setState('done', status, tone);
    } catch (error) {
      if (error.name !== 'AbortError') setState('error', error.message);
    }
  };
}

// ---- D88 images ----

const layoutWords = {lsn: 'LSN (as d88lsn)', ts: 'track/sector (as d88ts)', none: 'not read'};

// The choices for a disk: every file system of the table (our extractors' layouts in their own
// words, another by what it is, marked where it does not fit), then none.
function layoutChoices(disk) {
  const choices = {};
  for (const system of disk.systems || []) {
    choices[system.name] = layoutWords[system.name] ||
      (system.fits ? system.description : `${system.description} (does not fit)`);
  }
  if (!disk.systems) Object.assign(choices, layoutWords);
  choices.none = layoutWords.none;
  return choices;
}

// What became of an entry, in the page's words: whole, partial or not written, and why.
function entryWords(entry) {
  if (entry.state === 'whole') return `whole, ${plural(entry.size, 'byte')}`;
  if (entry.state === 'partial') {
    return `partial: ${entry.bytesRead} of ${plural(entry.size, 'byte')} read; the rest is zero bytes`;
  }
  const why = {
    empty: 'its length is 0',
    firstSectorMissing: 'its first sector is not on the disk',
    noFileName: 'its name gives no file name',
  }[entry.reason];
  return `not written: ${why}`;
}

// Beside an entry's state: where its bytes went when that is not a file of its own name, or ''.
// inZip: for the .zip's report, whose names keep their leading dots; on the page, the name is the
// one the browser saves the download under.
function entryPlace(entry, file, {inZip = false} = {}) {
  if (!file) return '';
  if (file.slot !== entry.slot) return `replaced by slot ${file.slot} of the same name`;
  if (file.at === undefined) return 'not kept: too much for the page';
  const saved = inZip ? file.fileName : downloadName(file.fileName);
  const why = [];
  if (file.renamed) why.push('a name every system takes');
  if (saved !== file.fileName) why.push(`a browser drops a leading dot; ${file.fileName} in the .zip`);
  return why.length > 0 ? `saved as ${saved}: ${why.join('; ')}` : '';
}

const svgNamespace = 'http://www.w3.org/2000/svg';
// The elements d88info's pictures are made of.
const pictureElements = new Set(['svg', 'title', 'style', 'g', 'rect', 'text']);

// d88info's picture as elements of the page, so that its tooltips show and it takes the page's
// fonts. The library makes it from the image's bytes and escapes every text it takes from them;
// even so it is parsed as XML, never as HTML, and taken only when it is made of the elements the
// library writes, with no script, no event handler and no link.
function pictureElement(svgText) {
  const root = new DOMParser().parseFromString(svgText, 'image/svg+xml').documentElement;
  const foreign = [root, ...root.querySelectorAll('*')].find(
    (node) => node.namespaceURI !== svgNamespace || !pictureElements.has(node.localName) ||
              [...node.attributes].some((attribute) => /^on|href$/i.test(attribute.localName)));
  if (root.localName !== 'svg' || foreign) throw new Error('the picture is not one d88info makes');
  return document.importNode(root, true);
}

// d88info's report on the disk and its picture, asked of the worker when first opened (when no
// run is going on). The picture keeps its own size, in a box that scrolls, so that its legend
// and tooltips read on a phone too.
function reportDetails(disk, file, token) {
  const details = element('details');
  const picture = element('div', 'picture');
  const downloads = element('p', 'downloads');
  const pictureFile = element('a', 'picture-file', 'Picture (.svg)');
  downloads.append(pictureFile);
  const report = element('pre', 'report');
  details.append(element('summary', '', 'd88info: picture and report'), picture, downloads, report);
  let asked = false;
  details.addEventListener('toggle', async () => {
    if (!details.open || asked) return;
    if (running) {
      details.open = false;
      return;
    }
    asked = true;
    const status = $('status').textContent;
    const {tone} = $('status').dataset;
    try {
      const result = await run({type: 'report', disk, name: file.name, file, token});
      picture.replaceChildren(pictureElement(new TextDecoder().decode(result.picture)));
      link(pictureFile, result.picture, `${file.name}.disk${disk + 1}.svg`, 'image/svg+xml');
      report.textContent = withoutCr(shiftJis.decode(result.text));
      setState('done', status, tone);
    } catch (error) {
      asked = false;
      if (error.name !== 'AbortError') setState('error', error.message);
    }
  });
  return details;
}

function layoutChoice(disk, chosen) {
  const select = element('select', 'layout-choice');
  for (const [value, words] of Object.entries(layoutChoices(disk))) {
    const option = element('option', '', words);
    option.value = value;
    option.selected = value === (chosen || 'none');
    select.append(option);
  }
  select.addEventListener('change', () => {
    layouts = {...layouts, [disk.index]: select.value};
    show();
  });
  const label = element('label', 'quiet', 'Read its directory as ');
  label.append(select);
  return label;
}

function notReadWords(disk) {
  return disk.layout ? 'Not read, as chosen.' : 'Not read: it fits no file system. Choose one to try it anyway.';
}

function diskSection(disk, extracted) {
  const section = element('article', 'disk');
  const number = disk.index + 1;
  section.dataset.disk = number;
  section.dataset.layout = extracted.layout || 'none';
  const title = disk.readable ? `Disk ${number}: "${shiftJis.decode(disk.name)}"` : `Disk ${number}`;
  section.append(element('h3', '', title));
  section.append(element('p', 'quiet guess', `d88info: ${shiftJis.decode(disk.guess)}`));
  section.append(layoutChoice(disk, extracted.layout));
  const {entries, files} = extracted;
  if (!extracted.layout) {
    section.append(element('p', 'verdict', notReadWords(disk)));
  } else if (entries.length > 0 && entries.every((entry) => entry.state === 'notWritten')) {
    const count = `${entries.length} ${entries.length === 1 ? 'entry' : 'entries'}`;
    section.append(element('p', 'verdict', `No file of its ${count} could be read in this layout.`));
  }
  const list = element('ul', 'files');
  for (const entry of entries) {
    const file = entry.file === undefined ? null : files[entry.file];
    const item = element('li');
    item.dataset.slot = entry.slot;
    item.dataset.state = entry.state;
    item.dataset.bytesRead = entry.bytesRead;
    // An entry in a folder of its file system is shown with the folders' names before its own.
    const name = (entry.folder ? fileNameOf(entry.folder) : '') + fileNameOf(entry.name);
    if (file && file.slot === entry.slot && file.at !== undefined) {
      // The name's bytes as the program writes them.
      item.dataset.name = hex(entry.programName);
      item.dataset.path = `disk${number}/${file.fileName}`;
      const blob = () => extracted.data.slice(file.at, file.at + file.size, octets);
      item.append(fileLink(blob, file.fileName));
    } else {
      item.append(element('span', 'name', name));
    }
    item.append(` ${entryWords(entry)}`);
    const place = entryPlace(entry, file);
    if (place) item.append(element('span', 'note', ` (${place})`));
    list.append(item);
  }
  section.append(list);
  return section;
}

// The .zip's report beside the files: what became of each entry, in the page's words.
function zipReport(disks, extracted) {
  const lines = [];
  for (const disk of extracted) {
    const number = disk.index + 1;
    if (!disk.layout) {
      lines.push(`disk${number}: ${notReadWords(disks[disk.index])}`);
      continue;
    }
    lines.push(`disk${number}: read as ${layoutChoices(disks[disk.index])[disk.layout]}; d88info: ${shiftJis.decode(disks[disk.index].guess)}`);
    for (const entry of disk.entries) {
      const file = entry.file === undefined ? null : disk.files[entry.file];
      const place = file && file.slot === entry.slot ? `disk${number}/${file.fileName}` : `disk${number}, slot ${entry.slot}`;
      const note = entryPlace(entry, file, {inZip: true});
      lines.push(`  ${place}: "${fileNameOf(entry.name)}" ${entryWords(entry)}${note ? ` (${note})` : ''}`);
    }
  }
  return new Blob([lines.map((line) => `${line}\r\n`).join('')], {type: 'text/plain'});
}

function zipParts(disks, extracted) {
  const parts = [{path: 'report.txt', blob: zipReport(disks, extracted)}];
  for (const disk of extracted) {
    for (const file of disk.files) {
      if (file.at !== undefined) {
        parts.push({path: `disk${disk.index + 1}/${file.fileName}`, blob: disk.data, start: file.at, size: file.size});
      }
    }
  }
  return parts;
}

// The status line of an image: what it is, the disks read and not, the entries not read whole;
// its tone is a problem's when any of them is not as it should be.
function imageStatus(name, {headers, extracted}) {
  if (headers.disks === 0) return {status: `${name}: not a D88 image: it holds no disk.`, tone: 'problem'};
  const notD88 = headers.d88 ? '' : 'not a D88 image (its first disk header is not one); ';
  const read = extracted.filter((disk) => disk.layout).length;
  const disks = `${plural(read, 'disk')} read${read < extracted.length ? `, ${extracted.length - read} not read` : ''}`;
  const entries = extracted.flatMap((disk) => disk.entries);
  const partial = entries.filter((entry) => entry.state === 'partial').length;
  const notWritten = entries.filter((entry) => entry.state === 'notWritten').length;
  const damage = [partial ? `${plural(partial, 'file')} partial` : '', notWritten ? `${notWritten} not written` : ''].filter(Boolean);
  const problem = notD88 || read < extracted.length || damage.length > 0;
  return {status: `${name}: ${notD88}${disks}${damage.length ? `; ${damage.join(', ')}` : ''}.`, tone: problem ? 'problem' : ''};
}

function showImage({name, disks, extracted, headers}) {
  $('image-name').textContent = `${name}: ${plural(disks.length, 'disk')}`;
  const mode = layouts.all || 'each';
  for (const radio of document.querySelectorAll('input[name=layout]')) radio.checked = radio.value === mode;
  for (const disk of extracted) {
    for (const file of disk.files) file.fileName = fileNameOf(file.name);
  }
  const listing = concatenated(extracted.map((disk) => disk.listing));
  const notes = concatenated([headers.note, ...extracted.map((disk) => disk.notes)]);
  $('listing').textContent = withoutCr(shiftJis.decode(listing));
  $('notes').textContent = withoutCr(shiftJis.decode(notes));
  link($('listing-file'), listing, `${baseNameOf(name)}.listing.txt`, 'text/plain');
  link($('notes-file'), notes, `${baseNameOf(name)}.notes.txt`, 'text/plain');
  zipControl($('image-zip-make'), $('image-zip'), `${baseNameOf(name)}.zip`,
             () => ({type: 'zip', parts: zipParts(disks, extracted)}));
  convertControl(name);
  const dropped = extracted.reduce((sum, disk) => sum + disk.files.filter((file) => file.at === undefined).length, 0);
  $('page-notes').textContent = dropped
    ? `${dropped === 1 ? '1 file is' : `${dropped} files are`} listed but not kept: together they are more than this page holds.`
    : '';
  $('disks').replaceChildren(...disks.map((disk) => {
    const section = diskSection(disk, extracted[disk.index]);
    section.append(reportDetails(disk.index, opened.file, opened.token));
    return section;
  }));
  $('container').hidden = true;
  $('image').hidden = false;
}

// d88conv's conversion of the open image, on request: its lines as the program prints them (what
// would be lost, one line a kind), and when nothing is refused, or the user converts anyway
// (--lossy), a download of each file written.
function convertControl(name) {
  const lossy = $('convert-lossy');
  const lines = $('convert-lines');
  const converted = $('converted');
  lossy.hidden = true;
  lines.hidden = true;
  converted.replaceChildren();
  const convert = async (anyway) => {
    const select = $('convert-format');
    const format = select.value;
    const outputName = `${baseNameOf(name)}${select.selectedOptions[0].dataset.extension}`;
    lossy.hidden = true;
    converted.replaceChildren();
    try {
      const result = await run({type: 'convert', file: opened.file, token: opened.token, format, outputName, lossy: anyway});
      lines.textContent = withoutCr(new TextDecoder().decode(result.lines));
      lines.hidden = result.lines.length === 0;
      if (result.refused) {
        lossy.hidden = false;
        setState('refused', `${name}: not converted to ${format}: d88conv's lines say why.`, 'problem');
        return;
      }
      for (const file of result.files) {
        const made = link(element('a'), file.data, downloadName(file.name));
        made.textContent = `${file.name} (${sizeText(file.data.size)})`;
        converted.append(made);
      }
      setState('done', `${name}: converted to ${format}, ${plural(result.files.length, 'file')}.`, result.lines.length ? 'problem' : '');
    } catch (error) {
      if (error.name !== 'AbortError') setState('error', error.message);
    }
  };
  $('convert').onsubmit = (event) => {
    event.preventDefault();
    convert(false);
  };
  lossy.onclick = () => convert(true);
  // Convert anyway is offered for the format whose lines are shown, never for another.
  $('convert-format').onchange = () => {
    lossy.hidden = true;
  };
}

// ---- KVZ containers ----

// What is wrong with a base name, before any run; '' when nothing is.
function baseNameProblem(baseName) {
  if (/[/\\]/.test(baseName) || baseName === '.' || baseName === '..') {
    return 'A base name is not a path: no / or \\, and not . or ..';
  }
  if (baseName.length > maxBaseNameLength) {
    return `${baseName.length} characters: the program takes ${maxBaseNameLength} at most.`;
  }
  return '';
}

function sayBaseName() {
  const given = $('base-name').value.replaceAll(' ', '');
  let words = baseNameProblem(given);
  if (!words && !given && opened && kindOf(opened.file.name) === 'container') {
    const fallback = baseNameOf(opened.file.name);
    words = fallback.length > maxBaseNameLength
      ? `Empty: the file's own name "${fallback}" would be used, which is longer than ${maxBaseNameLength} characters.`
      : `Empty: the pieces are named after the file ("${fallback}").`;
  }
  $('base-name-note').textContent = words;
}

// The English beside each of the program's own lines that is not in English: what happened and
// what to do.
function explanation(line, {file, baseName, found}) {
  const fallback = baseNameOf(file.name);
  const pieces = found > 0 ? ` The file holds ${plural(found, 'piece')}.`
    : found === 0 ? ' It holds no piece either: it does not look like a KVZ container.' : '';
  switch (line) {
    case '出力ファイル名は5文字以下で指定してください':
      return `Not cut: the base name "${baseName}" is longer than ${maxBaseNameLength} characters. Give one of ${maxBaseNameLength} or fewer.${pieces}`;
    case '出力ファイル名が5文字以上になります。変更してください。':
      return `Not cut: without a base name the pieces are named after the file, and "${fallback}" is longer than ${maxBaseNameLength} characters. Give a base name of ${maxBaseNameLength} characters or fewer.${pieces}`;
    case 'KVZファイルではないと思います。':
      return 'Not cut: no piece was found, so this does not look like a KVZ container. If it is a D88 image, choose "D88 image" in "read as".';
    case 'このKVZファイルは切り出し不要です。':
      return 'Not cut: the file is one piece from its first byte, so there is nothing to cut out of it.';
    case '何かエラーがおきました・・':
      if (baseNameProblem(baseName)) return `The run failed: ${baseNameProblem(baseName)}`;
      if (file.size > 0x7FFFFFFF) return 'The run failed: the file is larger than the program takes (2 GiB less a byte).';
      return 'The run failed: the file holds more pieces than the program takes (32,767), or it could not be read.';
    default:
      return null;
  }
}

// Texts that came as one string and where each ends, as an array.
function textItems({text, ends}) {
  const items = new Array(ends.length);
  let at = 0;
  ends.forEach((end, index) => {
    items[index] = text.slice(at, end);
    at = end;
  });
  return items;
}

// A block of a long list: laid out only near the screen, and until then as tall as its lines.
function block(tag, className, lines) {
  const made = element(tag, `${className} block`);
  made.style.containIntrinsicSize = `auto ${(lines * 1.3).toFixed(1)}em`;
  return made;
}

// The program's lines in blocks, each of its lines not in English in a row of its own with the
// page's English beside it.
function reportRows(lines, context) {
  const rows = [];
  let plain = [];
  const endPlain = () => {
    for (let at = 0; at < plain.length; at += blockLines) {
      const part = plain.slice(at, at + blockLines);
      const made = block('code', 'run', part.length);
      made.textContent = part.join('\n');
      rows.push(made);
    }
    plain = [];
  };
  for (const line of lines) {
    const words = explanation(line, context);
    if (!words) {
      plain.push(line);
      continue;
    }
    endPlain();
    const row = element('div', 'line');
    row.append(element('code', '', line), element('p', 'explain', words));
    rows.push(row);
  }
  endPlain();
  return rows;
}

// Each piece as a download beside its size, in blocks.
function pieceBlocks(pieces, file) {
  const names = textItems(pieces.names);
  const {places} = pieces;
  const blocks = [];
  for (let first = 0; first < names.length; first += blockLines) {
    const list = block('ul', 'files', Math.min(blockLines, names.length - first));
    for (let index = first; index < Math.min(first + blockLines, names.length); index++) {
      const start = places[2 * index];
      const size = places[2 * index + 1];
      const item = document.createElement('li');
      item.append(fileLink(() => file.slice(start, start + size, octets), names[index]), ` ${plural(size, 'byte')}`);
      list.append(item);
    }
    blocks.push(list);
  }
  return blocks;
}

function showContainer({lines: packedLines, pieces, found}, {file, baseName}) {
  $('container-name').textContent = file.name;
  const lines = textItems(packedLines);
  const rows = reportRows(lines, {file, baseName, found});
  $('report').replaceChildren(...rows);
  const pieceCount = pieces.names.ends.length;
  zipControl($('container-zip-make'), $('container-zip'), `${baseNameOf(file.name)}.pieces.zip`, () => {
    const names = textItems(pieces.names);
    const parts = names.map((path, index) => ({path, start: pieces.places[2 * index], size: pieces.places[2 * index + 1]}));
    return {type: 'zip', file, parts};
  });
  $('container-zip-make').hidden = pieceCount === 0;
  $('pieces').replaceChildren(...pieceBlocks(pieces, file));
  $('image').hidden = true;
  $('container').hidden = false;
  // A run that cut nothing ends in one of the program's refusals.
  if (!lines.some((line) => line.startsWith('FindFileCount:'))) {
    const refusal = rows.find((row) => row.classList.contains('line'))?.querySelector('.explain').textContent;
    return {state: 'refused', status: `${file.name}: ${refusal || 'not cut.'}`, tone: 'problem'};
  }
  // The program's line of each piece it leaves: small ones, unless /C.
  const skipped = lines.filter((line) => line.startsWith('Skip  :')).length;
  const skippedWords = skipped ? `, ${skipped} skipped as small (/C cuts small pieces too)` : '';
  return {state: 'done', status: `${file.name}: ${plural(pieceCount, 'piece')} cut${skippedWords}.`, tone: ''};
}

function kindOf(name) {
  const chosen = $('kind').value;
  if (chosen !== 'auto') return chosen;
  return /\.kvz$/i.test(name) ? 'container' : 'image';
}

async function show() {
  if (!opened) return;
  for (const url of objectUrls) URL.revokeObjectURL(url);
  objectUrls = [];
  const {file, token} = opened;
  sayBaseName();
  try {
    if (kindOf(file.name) === 'container') {
      const baseName = $('base-name').value.replaceAll(' ', '');
      const result = await run({
        type: 'container', file, baseName,
        keepSmall: $('keep-small').checked,
        forcePattern2: $('force-pattern2').checked,
      });
      const {state, status, tone} = showContainer(result, {file, baseName});
      document.body.dataset.runMs = result.ms.toFixed(0);
      setState(state, status, tone);
    } else {
      const result = await run({type: 'image', file, token, layouts});
      showImage({...result, name: file.name});
      document.body.dataset.runMs = result.ms.toFixed(0);
      const {status, tone} = imageStatus(file.name, result);
      setState('done', status, tone);
    }
  } catch (error) {
    if (error.name !== 'AbortError') setState('error', `${file.name}: ${error.message}`);
  }
}

async function openFile(file) {
  if (!file) return;
  opened = {file, token: ++tokens};
  layouts = {};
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
    radio.addEventListener('change', () => {
      layouts = radio.value === 'each' ? {} : {all: radio.value};
      show();
    });
  }
  for (const id of ['keep-small', 'force-pattern2']) $(id).addEventListener('change', () => show());
  // The base name is applied as it is typed, once typing pauses; Enter applies it at once.
  let typing = null;
  $('base-name').addEventListener('input', () => {
    sayBaseName();
    clearTimeout(typing);
    if (opened && kindOf(opened.file.name) === 'container') typing = setTimeout(show, typingPauseMs);
  });
  $('cut-options').addEventListener('submit', (event) => {
    event.preventDefault();
    clearTimeout(typing);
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
  // Offline after the first visit; a page opened from a file or without one works as before.
  navigator.serviceWorker?.register('sw.js').catch(() => {});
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
