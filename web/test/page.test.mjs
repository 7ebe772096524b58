// The page in headless Chromium, against the console programs run on the same files in the same
// test: what the page shows and hands out must be what the programs print and write.
//
// Set by scripts/web.sh: D88TOOLS_SOURCE_DIR (the repository), D88TOOLS_PAGE_DIR (the built
// page), D88TOOLS_PROGRAM_DIR (the native build), D88TOOLS_NPM_DIR (where the lockfile's packages
// are installed), CHROMIUM (the browser, else found on PATH).
import {after, before, describe, test} from 'node:test';
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {createRequire} from 'node:module';
import {basename, dirname, join} from 'node:path';

import {serve} from './serve.mjs';
import {chromiumPath} from './chromium.mjs';

const sourceDir = process.env.D88TOOLS_SOURCE_DIR;
const pageDir = process.env.D88TOOLS_PAGE_DIR;
const programDir = process.env.D88TOOLS_PROGRAM_DIR;
const programs = {
  d88lsn: join(programDir, 'bin/d88lsn'),
  d88ts: join(programDir, 'bin/d88ts'),
  KVZ_Cutter: join(programDir, 'bin/KVZ_Cutter'),
  d88info: join(programDir, 'bin/d88info'),
  d88conv: join(programDir, 'bin/d88conv'),
  make_bench_inputs: join(programDir, 'bin/make_bench_inputs'),
};
const puppeteer = createRequire(join(process.env.D88TOOLS_NPM_DIR, 'package.json'))('puppeteer-core');
const scratch = mkdtempSync(join(tmpdir(), 'd88tools-web-'));

let site;
let browser;
let page;
let downloads;
let session;
const requestsSeen = [];


function freshDir(name) {
  const dir = mkdtempSync(join(scratch, `${name}-`));
  return dir;
}

// Every file a run left in dir but skip, by the bytes of its name in hexadecimal.
function filesIn(dir, skip = []) {
  const files = new Map();
  for (const raw of readdirSync(dir, {encoding: 'buffer'})) {
    if (!skip.includes(raw.toString())) files.set(raw.toString('hex'), readFileSync(Buffer.concat([Buffer.from(`${dir}/`), raw])));
  }
  return files;
}

// The program on file, as a user runs it, in a fresh directory (or, inPlace, in the file's own
// fresh directory: a large input is not copied).
function runProgram(program, file, args = [], env = {}, {inPlace = false} = {}) {
  const cwd = inPlace ? dirname(file) : freshDir(program);
  const input = join(cwd, basename(file));
  if (!inPlace) copyFileSync(file, input);
  const started = performance.now();
  const run = spawnSync(programs[program], program === 'KVZ_Cutter' ? [input, ...args] : [...args, basename(input)],
                        {cwd, env: {...process.env, ...env}, maxBuffer: 1 << 30});
  const ms = performance.now() - started;
  assert.equal(run.error, undefined);
  const pictures = args.includes('--svg=pictures') ? filesIn(join(cwd, 'pictures')) : new Map();
  return {stdout: run.stdout, stderr: run.stderr, files: filesIn(cwd, [basename(file), 'pictures', 'out']), pictures, cwd, ms};
}

// A name that Windows takes as it is: none of its refused bytes, no last dot or blank, no device
// name. The rule's own cases are in the unit tests; this holds every name the page hands out.
function windowsSafe(name) {
  return !/[\x00-\x1f<>:"/\\|?*]/.test(name) && !/[. ]$/.test(name) &&
         !/^(con|prn|aux|nul|com[1-9]|lpt[1-9]|conin\$|conout\$)(\.|$)/i.test(name);
}

// The bytes behind links of the page, as a person reaching for them gets them.
async function linksBytes(selector, on = page) {
  const links = await on.$$eval(selector, (links) => Promise.all(links.map(async (link) => {
    link.dispatchEvent(new PointerEvent('pointerdown', {bubbles: true}));
    const blob = await (await fetch(link.href)).blob();
    const base64 = await new Promise((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result.slice(reader.result.indexOf(',') + 1));
      reader.readAsDataURL(blob);
    });
    const item = link.closest('li');
    const disk = link.closest('.disk');
    return {fileName: link.download, shownName: link.textContent, nameHex: item?.dataset.name, path: item?.dataset.path,
            disk: disk?.dataset.disk, base64};
  })));
  return links.map(({base64, ...link}) => ({...link, data: Buffer.from(base64, 'base64')}));
}

async function linkBytes(selector) {
  const [link] = await linksBytes(selector);
  return link.data;
}

// The names the browser saved downloads under, in order.
const suggested = [];

// Clicks the link and waits for the browser to save the file; gives its bytes.
async function download(selector) {
  let guid = null;
  const ended = new Map();
  const saved = new Promise((resolve, reject) => {
    const settle = () => {
      if (guid === null || !ended.has(guid)) return;
      session.off('Browser.downloadWillBegin', begin);
      session.off('Browser.downloadProgress', watch);
      if (ended.get(guid) === 'completed') resolve(readFileSync(join(downloads, guid)));
      else reject(new Error(`download ${ended.get(guid)}`));
    };
    const begin = (event) => {
      guid = event.guid;
      suggested.push(event.suggestedFilename);
      settle();
    };
    const watch = (event) => {
      if (event.state !== 'inProgress') ended.set(event.guid, event.state);
      settle();
    };
    session.on('Browser.downloadWillBegin', begin);
    session.on('Browser.downloadProgress', watch);
  });
  await page.click(selector);
  return saved;
}

// The files of a .zip as another zip reader sees them (Python's zipfile), by path.
function unzipped(zip) {
  const dir = freshDir('unzip');
  writeFileSync(join(dir, 'all.zip'), zip);
  const run = spawnSync('python3', ['-m', 'zipfile', '-e', 'all.zip', 'out'], {cwd: dir});
  assert.equal(run.status, 0, run.stderr.toString());
  const files = new Map();
  const walk = (at, prefix) => {
    for (const name of readdirSync(at)) {
      const path = join(at, name);
      if (statSync(path).isDirectory()) walk(path, `${prefix}${name}/`);
      else files.set(prefix + name, readFileSync(path));
    }
  };
  mkdirSync(join(dir, 'out'), {recursive: true});
  walk(join(dir, 'out'), '');
  return files;
}

async function waitForRun(on = page) {
  await on.waitForFunction(() => ['done', 'refused', 'error', 'cancelled'].includes(document.body.dataset.state),
                           {timeout: 300000});
  return on.$eval('body', (body) => body.dataset.state);
}

async function openInPage(file, {kind = 'auto', state = 'done', on = page} = {}) {
  await on.select('#kind', kind);
  const input = await on.$('#file');
  await on.evaluate(() => { document.body.dataset.state = 'opening'; });
  await input.uploadFile(file);
  assert.equal(await waitForRun(on), state, await on.$eval('#status', (status) => status.textContent));
}

// A click that starts a run, and its end.
async function clickAndWait(selector) {
  await page.evaluate(() => { document.body.dataset.state = 'opening'; });
  await page.click(selector);
  assert.equal(await waitForRun(), 'done', await text('#status'));
}

// Every disk in the layout ('lsn', 'ts'), or each in the one its report finds ('each').
async function chooseLayout(layout) {
  if (await page.$eval(`input[name=layout][value=${layout}]`, (radio) => radio.checked)) return;
  await clickAndWait(`input[name=layout][value=${layout}]`);
}

// The .zip, made on request and then saved.
async function zipOf(kind) {
  await clickAndWait(`#${kind}-zip-make`);
  const zip = await download(`#${kind}-zip`);
  checkSizeText(await text(`#${kind}-zip`), zip.length);
  return unzipped(zip);
}

// The size at the end of a text such as "Save x.zip (3.1 KiB)": in KiB below 1 MiB, in MiB from
// there, to a tenth of the unit.
function checkSizeText(shownText, bytes) {
  const [, value, unit] = /\(([\d.]+) (bytes?|KiB|MiB|GiB)\)$/.exec(shownText) ?? [];
  const units = {byte: 1, bytes: 1, KiB: 1024, MiB: 1024 ** 2, GiB: 1024 ** 3};
  // A tenth of the unit: what rounds to 1024.0 KiB is shown as 1.0 MiB.
  const expected = bytes < 1024 ? 'byte' : Number((bytes / 1024).toFixed(1)) < 1024 ? 'KiB'
                 : Number((bytes / 1024 ** 2).toFixed(1)) < 1024 ? 'MiB' : null;
  if (expected) assert.equal(unit?.replace(/s$/, ''), expected, `${shownText} for ${bytes} bytes`);
  assert.ok(Math.abs(Number(value) * units[unit] - bytes) <= 0.05 * units[unit], `${shownText} for ${bytes} bytes`);
}

const text = (selector) => page.$eval(selector, (element) => element.textContent);

// Bytes as the page shows them: decoded by the browser's own Shift_JIS decoder (other decoders
// map some control bytes differently), line ends as line feeds.
async function shown(bytes) {
  return page.evaluate((base64) => {
    const decoded = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    return new TextDecoder('shift_jis').decode(decoded).replaceAll('\r\n', '\n');
  }, Buffer.from(bytes).toString('base64'));
}

// The page's files: a link for each, under a name Windows takes, which the .zip holds under
// the same path (one folder a disk); no two names of a folder differ in case alone. Gives them
// by disk and the zip's report.
async function checkFiles() {
  const zip = await zipOf('image');
  const report = zip.get('report.txt');
  assert.ok(report, 'the zip has its report');
  zip.delete('report.txt');
  const links = await linksBytes('#disks .files a');
  assert.equal(links.length, zip.size, 'a link for each file in the zip');
  const folders = new Map();
  for (const link of links) {
    assert.deepEqual(zip.get(link.path), link.data, link.path);
    assert.equal(link.path, `disk${link.disk}/${link.shownName}`);
    // A file in a folder of its file system: each part of its path a name Windows takes.
    for (const part of link.shownName.split('/')) assert.ok(windowsSafe(part), `a name Windows takes: ${link.shownName}`);
    assert.ok(!link.fileName.startsWith('.'), `a download name the browser keeps: ${link.fileName}`);
    const folder = folders.get(link.disk) || new Set();
    assert.ok(!folder.has(link.shownName.toLowerCase()), `one name in disk ${link.disk}: ${link.shownName}`);
    folders.set(link.disk, folder.add(link.shownName.toLowerCase()));
  }
  return {links, report: report.toString()};
}

// The page's listing, notes and files for the image with every disk read in the program's
// layout, against the program.
async function checkImage(file, program) {
  await chooseLayout(program.slice(3));
  const cli = runProgram(program, file);
  assert.deepEqual(await linkBytes('#listing-file'), cli.stdout, 'listing bytes');
  assert.equal(await text('#listing'), await shown(cli.stdout), 'listing shown');
  assert.deepEqual(await linkBytes('#notes-file'), cli.stderr, 'notes bytes');
  assert.equal(await text('#notes'), await shown(cli.stderr), 'notes shown');

  // Laid over one another in disk order, under the names the program writes, the disks are the
  // program's directory.
  const {links} = await checkFiles();
  const merged = new Map();
  for (const {nameHex, data} of links) merged.set(nameHex, data);
  assert.deepEqual(new Map([...merged].sort()), new Map([...cli.files].sort()), 'the files');
  return cli;
}

// Each disk's d88info report and picture, opened one after another, against d88info's own: the
// picture's download holds d88info's bytes, and the picture in the page is that document's
// elements, tooltips and all. Gives the pictures d88info wrote, in disk order.
async function checkReports(file, on = page) {
  const reports = [];
  const details = (disk) => `#disks .disk:nth-child(${disk}) details`;
  const disks = await on.$$eval('#disks details', (all) => all.length);
  for (let disk = 1; disk <= disks; ++disk) {
    await on.evaluate(() => { document.body.dataset.state = 'opening'; });
    await on.$eval(details(disk), (element) => { element.open = true; });
    assert.equal(await waitForRun(on), 'done');
    const report = await on.$eval(`${details(disk)} pre`, (element) => element.textContent);
    // The disk's line above its files is d88info's guess, as the report gives it.
    const guess = (await on.$eval(`#disks .disk:nth-child(${disk}) .guess`, (element) => element.textContent)).replace(/^d88info: /, '');
    assert.ok(report.includes(`\n  ${guess}\n`), `disk ${disk}: ${guess}`);
    reports.push(report);
  }
  const cli = runProgram('d88info', file, ['--svg=pictures']);
  // d88info first names the image and counts its disks; then come the disks' reports.
  const expected = await shown(cli.stdout);
  assert.equal(reports.join(''), expected.slice(expected.indexOf('\n') + 1));
  const written = [...cli.pictures].sort(([a], [b]) => a.localeCompare(b, 'en', {numeric: true}));
  assert.equal(written.length, disks);
  for (let disk = 1; disk <= disks; ++disk) {
    const [name, data] = written[disk - 1];
    const [download] = await linksBytes(`${details(disk)} a.picture-file`, on);
    assert.equal(download.fileName, Buffer.from(name, 'hex').toString(), `disk ${disk}: the picture's name`);
    assert.deepEqual(download.data, data, `disk ${disk}: the picture's bytes`);
    const inline = await on.$eval(`${details(disk)} .picture`, (box, svg) => {
      const element = box.querySelector('svg');
      const parsed = new DOMParser().parseFromString(svg, 'image/svg+xml').documentElement;
      return {one: box.children.length === 1, svg: element instanceof SVGSVGElement, same: parsed.isEqualNode(element),
              tooltips: element.querySelectorAll('rect > title').length, expected: parsed.querySelectorAll('rect > title').length};
    }, data.toString());
    assert.ok(inline.expected > 0, `disk ${disk}: the picture has tooltips to show`);
    assert.deepEqual(inline, {one: true, svg: true, same: true, tooltips: inline.expected, expected: inline.expected}, `disk ${disk}`);
  }
  return written.map(([, data]) => data.toString());
}

// The program's lines of the report, and the page's English beside the others: a line in English
// is one of a block's lines, each other line a row of its own.
async function reportShown(on = page) {
  return on.$$eval('#report > *', (rows) => rows.flatMap((row) => (row.classList.contains('line')
    ? [{line: row.querySelector('code').textContent, explained: row.querySelector('.explain').textContent}]
    : row.textContent.split('\n').map((line) => ({line, explained: null})))));
}

// The page's report and pieces for the container with the options, against KVZ_Cutter.
async function checkContainer(file, {baseName = '', keepSmall = false, forcePattern2 = false} = {}) {
  const args = [baseName, keepSmall ? '/C' : '', forcePattern2 ? '/P' : ''].filter(Boolean);
  const cli = runProgram('KVZ_Cutter', file, args, {LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8'});
  await page.evaluate(({baseName, keepSmall, forcePattern2}) => {
    document.querySelector('#base-name').value = baseName;
    document.querySelector('#keep-small').checked = keepSmall;
    document.querySelector('#force-pattern2').checked = forcePattern2;
  }, {baseName, keepSmall, forcePattern2});
  const expected = cli.stdout.toString('utf8').split('\r\n').slice(0, -1);
  const cut = expected.some((line) => line.startsWith('FindFileCount:'));
  await openInPage(file, {state: cut ? 'done' : 'refused'});

  const rows = await reportShown();
  // The page knows no path: its Target line names the file alone.
  const target = expected.findIndex((line) => line.startsWith('Target:'));
  if (target >= 0) expected[target] = `Target:${basename(file)}`;
  assert.deepEqual(rows.map((row) => row.line), expected, `report for ${basename(file)} ${args.join(' ')}`);
  // Every line not in English has the page's English beside it, and a refusal is the status.
  for (const {line, explained} of rows) {
    if (/[^\x20-\x7e]/.test(line)) assert.match(explained ?? '', /^(Not cut|The run failed): /, line);
  }
  const status = await text('#status');
  if (!cut) assert.ok(!/done|cut\./.test(status) && status.includes(rows.find((row) => row.explained)?.explained), status);
  // The status counts the pieces cut and those the program skips.
  const skipped = expected.filter((line) => line.startsWith('Skip  :')).length;
  if (cut) {
    assert.equal(status, `${basename(file)}: ${cli.files.size} piece${cli.files.size === 1 ? '' : 's'} cut` +
                         `${skipped ? `, ${skipped} skipped as small (/C cuts small pieces too)` : ''}.`);
  }
  assert.equal(await page.$eval('#status', (element) => element.dataset.tone), cut ? '' : 'problem', status);

  const written = new Map([...cli.files].map(([nameHex, data]) => [Buffer.from(nameHex, 'hex').toString(), data]));
  const pieces = new Map((await linksBytes('#pieces a')).map(({fileName, data}) => [fileName, data]));
  assert.deepEqual(new Map([...pieces].sort()), new Map([...written].sort()), 'the pieces');
  if (written.size > 0) assert.deepEqual(new Map([...(await zipOf('container'))].sort()), new Map([...written].sort()));
  return rows;
}

// A browser of its own profile, that reaches nothing but this machine.
async function launch() {
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${freshDir('profile')}`,
    // Nothing but this machine can be reached, whatever the page or the browser would try.
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return puppeteer.launch({executablePath: chromiumPath(), ignoreDefaultArgs: true, args, pipe: true});
}

// A tab of the browser with the page loaded, ready.
async function openPage(on, viewport = {width: 1100, height: 900}) {
  const opened = await on.newPage();
  await opened.setViewport(viewport);
  await opened.goto(site.url);
  await opened.waitForFunction(() => document.body.dataset.state === 'ready');
  return opened;
}

let requestsAtLoad = 0;  // of the page, as the browser saw them

before(async () => {
  site = await serve(pageDir);
  downloads = freshDir('downloads');
  browser = await launch();
  session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', {behavior: 'allowAndName', downloadPath: downloads, eventsEnabled: true});
  page = await browser.newPage();
  await page.setViewport({width: 1100, height: 900});
  page.on('request', (request) => requestsSeen.push(request.url()));
  page.on('pageerror', (error) => requestsSeen.push(`pageerror: ${error.message}`));
  await page.goto(site.url);
  await page.waitForFunction(() => document.body.dataset.state === 'ready');
  // The service worker has kept the page's files.
  await page.evaluate(() => navigator.serviceWorker.ready);
  requestsAtLoad = requestsSeen.length;
  // Loaded: from here on the page must work without the network.
  await page.setOfflineMode(true);
});

after(async () => {
  await browser?.close();
  site?.server.close();
  rmSync(scratch, {recursive: true, force: true});
});

const sample = (name) => join(sourceDir, 'samples', name);

// The container sample under a name of six characters, which KVZ_Cutter refuses without a base
// name: a copy in a fresh folder.
function longNamedContainer(folder) {
  const file = join(freshDir(folder), 'sample.kvz');
  copyFileSync(sample('game.kvz'), file);
  return file;
}

// How the page reads each disk: the layout of its article, in disk order.
const diskLayouts = () => page.$$eval('#disks .disk', (disks) => disks.map((disk) => disk.dataset.layout));

describe('the samples', () => {
  for (const [name, guessed, other] of [
    ['sample_lsn.d88', 'd88lsn', 'd88ts'],
    ['sample_ts.d88', 'd88ts', 'd88lsn'],
    ['sample_damaged.d88', 'd88lsn', 'd88ts'],
  ]) {
    test(`${name}: each disk as ${guessed}, as its report finds, and all as ${other}`, async () => {
      await openInPage(sample(name));
      assert.equal(await page.$eval('input[name=layout]:checked', (radio) => radio.value), 'each');
      assert.ok((await diskLayouts()).every((layout) => `d88${layout}` === guessed));
      await checkImage(sample(name), guessed);
      await checkReports(sample(name));
      await checkImage(sample(name), other);
    });
  }

  // Disks whose header chains meet: the first disk's last track counts 18 sectors and its last
  // data size reaches over the second disk's header, so that its walk goes on into the second
  // disk's first track, whose report refers to it, as d88info's does.
  test('disks that share a chain of headers: each report is the one d88info prints', async () => {
    const bytes = readFileSync(sample('sample_lsn.d88'));
    for (let i = 0, at = bytes.readUInt32LE(0x20 + 4 * 2); i < 9; ++i) {
      const size = bytes.readUInt16LE(at + 14);
      bytes.writeUInt16LE(18, at + 4);
      if (i === 8) bytes.writeUInt16LE(size + 0x2B0, at + 14);
      at += 16 + size;
    }
    const file = join(freshDir('chains'), 'chains.d88');
    writeFileSync(file, bytes);
    const cli = runProgram('d88info', file);
    assert.ok(cli.stdout.toString().includes('  track 00: (sectors 10-18 of disk 1 track 02)\r\n'), 'the disks share headers');
    await openInPage(file);
    await checkImage(file, 'd88lsn');
    await checkReports(file);
  });

  test('game.kvz with each option, under its own name and a longer one', async () => {
    const long = longNamedContainer('renamed');
    // sample is six characters: without a base name the program refuses it, and the page says why
    // and what the scan finds.
    const refusal = (await checkContainer(long)).find((row) => row.explained);
    assert.match(refusal.explained, /"sample" is longer than 5 characters\. Give a base name .* The file holds \d+ pieces\./);
    await checkContainer(long, {baseName: 'TOOLONG'});
    await checkContainer(long, {baseName: 'GAME'});
    await checkContainer(long, {baseName: 'a/b'});
    await checkContainer(sample('game.kvz'));
    await checkContainer(sample('game.kvz'), {keepSmall: true});
    await checkContainer(sample('game.kvz'), {forcePattern2: true});
    await checkContainer(sample('game.kvz'), {baseName: 'X', keepSmall: true, forcePattern2: true});
  });

  test('a base name is judged as it is typed, and applied once typing pauses', async () => {
    await page.evaluate(() => {
      document.querySelector('#base-name').value = '';
      document.querySelector('#keep-small').checked = false;
      document.querySelector('#force-pattern2').checked = false;
    });
    const long = longNamedContainer('typed');
    await openInPage(long, {state: 'refused'});
    assert.match(await text('#base-name-note'), /"sample" would be used, which is longer than 5 characters/);
    const pieceNames = () => page.$$eval('#pieces a', (links) => links.map((link) => link.download));
    for (const [typed, said, state, pieces] of [
      ['TOOLONG', /^7 characters: the program takes 5 at most\.$/, 'refused', []],
      ['a/b', /^A base name is not a path/, 'refused', []],
      ['GAME', /^$/, 'done', ['GAME_01.KVZ', 'GAME_03.KVZ', 'GAME_04.KVZ']],
      ['..', /^A base name is not a path/, 'refused', []],
      ['X', /^$/, 'done', ['X_01.KVZ', 'X_03.KVZ', 'X_04.KVZ']],
    ]) {
      await page.$eval('#base-name', (input) => { input.value = ''; });
      await page.evaluate(() => { document.body.dataset.state = 'typing'; });
      if (typed === 'TOOLONG') {
        await page.type('#base-name', typed);
      } else {
        // The whole name in one input event: keys typed on a loaded machine may come further
        // apart than the pause that applies a name, and a part of the name would run.
        await page.$eval('#base-name', (input, name) => {
          input.value = name;
          input.dispatchEvent(new Event('input', {bubbles: true}));
        }, typed);
      }
      // Judged at once; applied with no Enter, the whole name as typed.
      assert.match(await text('#base-name-note'), said, typed);
      assert.equal(await waitForRun(), state, `${typed}: ${await text('#status')}`);
      assert.deepEqual(await pieceNames(), pieces, typed);
      const lines = (await reportShown()).map((row) => row.line);
      const cli = runProgram('KVZ_Cutter', long, [typed], {LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8'});
      const expected = cli.stdout.toString('utf8').split('\r\n').slice(0, -1).map((line) => line.replace(/^Target:.*/, 'Target:sample.kvz'));
      assert.deepEqual(lines, expected, typed);
    }
    await page.$eval('#base-name', (input) => { input.value = ''; });
  });

  test('a file that is no container: refused for its name, and said to be no container', async () => {
    // Opened as a container, the LSN sample is refused for its name (sample_lsn is ten
    // characters), and its scan finds no piece.
    await page.select('#kind', 'container');
    await page.evaluate(() => { document.querySelector('#base-name').value = ''; document.body.dataset.state = 'opening'; });
    await (await page.$('#file')).uploadFile(sample('sample_lsn.d88'));
    assert.equal(await waitForRun(), 'refused');
    const rows = await reportShown();
    assert.match(rows[0].explained, /It holds no piece either: it does not look like a KVZ container\./);
    await page.select('#kind', 'auto');
  });

  test('a run that fails: its message, and a fresh worker for the next run', async () => {
    // The file is gone when the run reads it again: the worker's read fails.
    const file = join(freshDir('vanishing'), 'gone.kvz');
    copyFileSync(sample('game.kvz'), file);
    await page.evaluate(() => {
      document.querySelector('#base-name').value = 'GONE';
      document.querySelector('#keep-small').checked = false;
      document.querySelector('#force-pattern2').checked = false;
    });
    await openInPage(file);
    rmSync(file);
    let destroyed = 0;
    const count = () => { destroyed++; };
    page.on('workerdestroyed', count);
    try {
      await page.evaluate(() => { document.body.dataset.state = 'opening'; });
      await page.click('#keep-small');
      assert.equal(await waitForRun(), 'error');
      assert.match(await text('#status'), /^gone\.kvz: \S/);
      const started = Date.now();
      while (destroyed === 0 && Date.now() - started < 10000) await new Promise((resolve) => setTimeout(resolve, 50));
      assert.equal(destroyed, 1, 'the failed worker is ended');
      await openInPage(sample('sample_lsn.d88'));
      await checkImage(sample('sample_lsn.d88'), 'd88lsn');
    } finally {
      page.off('workerdestroyed', count);
      await page.$eval('#keep-small', (box) => { box.checked = false; });
      await page.$eval('#base-name', (input) => { input.value = ''; });
    }
  });

  test('the screenshots of the page with the LSN sample open, at desktop and phone width', async () => {
    const screenshot = async (on, file) => {
      await openInPage(sample('sample_lsn.d88'), {on});
      await on.evaluate(() => { document.body.dataset.state = 'opening'; });
      await on.$eval('#disks details', (details) => { details.open = true; });
      assert.equal(await waitForRun(on), 'done');
      await on.$eval('#disks details pre', (report) => { report.hidden = true; });
      const {scroll, client} = await on.evaluate(() => ({scroll: document.documentElement.scrollWidth,
                                                         client: document.documentElement.clientWidth}));
      assert.ok(scroll <= client, `the page fits its width (${scroll} px in ${client})`);
      writeFileSync(join(sourceDir, file), await on.screenshot({fullPage: true}));
    };
    await screenshot(page, 'web/screenshot.png');
    // A phone of 390 CSS pixels, in a tab of its own: the page is loaded for it.
    const phone = await openPage(browser, {width: 390, height: 844, isMobile: true, hasTouch: true});
    await screenshot(phone, 'web/screenshot-phone.png');
    await phone.close();
  });

  test('on a phone: every text box wraps its lines, and the picture keeps a legend that reads', async () => {
    const phone = await openPage(browser, {width: 390, height: 844, isMobile: true, hasTouch: true});
    // The boxes of text shown whose lines run past their width, and the page's own overflow.
    const overflowing = () => phone.evaluate(() => {
      const boxes = [...document.querySelectorAll('pre, .lines, .lines > *, .explain, #status, .files li, .verdict, .guess')];
      const cut = boxes.filter((box) => box.getClientRects().length > 0 && getComputedStyle(box).display !== 'inline' &&
                                        box.scrollWidth > box.clientWidth)
        .map((box) => `${box.localName}${box.id ? `#${box.id}` : ''}.${box.className}: ${box.scrollWidth} px in ${box.clientWidth}`);
      const page = document.documentElement;
      if (page.scrollWidth > page.clientWidth) cut.push(`the page: ${page.scrollWidth} px in ${page.clientWidth}`);
      return cut;
    });
    try {
      // Notes of damage, and d88info's report and picture of the disk.
      await openInPage(sample('sample_damaged.d88'), {on: phone});
      assert.ok((await phone.$eval('#notes', (notes) => notes.textContent)).length > 0, 'the sample has notes');
      const pictures = await checkReports(sample('sample_damaged.d88'), phone);
      assert.deepEqual(await overflowing(), []);
      // Drawn at its own size, in a box that scrolls: its legend as large as d88info makes it.
      const legend = await phone.$eval('#disks .picture svg', (svg) => {
        const scale = svg.getBoundingClientRect().width / svg.width.baseVal.value;
        const sizes = [...svg.querySelectorAll('text.legend')].map((text) => parseFloat(getComputedStyle(text).fontSize) * scale);
        const box = svg.parentElement;
        return {count: sizes.length, smallest: Math.min(...sizes), scrolls: box.scrollWidth > box.clientWidth};
      });
      assert.ok(legend.count > 0 && legend.smallest >= 10, `legend: ${JSON.stringify(legend)}`);
      assert.ok(legend.scrolls, 'the picture is wider than a phone and scrolls in its box');
      assert.ok(pictures.every((picture) => picture.includes('class="legend"')));
      // The container's report: a refusal with its English, then a cut.
      const short = sample('game.kvz');
      await phone.$eval('#base-name', (input) => { input.value = ''; });
      await openInPage(longNamedContainer('phone'), {on: phone, state: 'refused'});
      assert.deepEqual(await overflowing(), []);
      await openInPage(short, {on: phone});
      assert.ok((await reportShown(phone)).length > 3, 'the report has its lines');
      assert.deepEqual(await overflowing(), []);
    } finally {
      await phone.close();
    }
  });
});

// Bytes of a disk with no track at all, named name: a blank one.
function blankDisk(name) {
  const disk = Buffer.alloc(0x2B0);
  disk.write(name, 0, 'latin1');
  disk.writeUInt32LE(0x2B0, 0x1C);
  return disk;
}

// The files a program writes with --per-disk, by folder and name.
function perDiskFiles(program, file) {
  const cli = runProgram(program, file, ['-C', 'out', '--per-disk']);
  const files = new Map();
  for (const disk of readdirSync(join(cli.cwd, 'out'))) {
    for (const [nameHex, data] of filesIn(join(cli.cwd, 'out', disk))) files.set(`${disk}/${Buffer.from(nameHex, 'hex')}`, data);
  }
  return files;
}

// The bytes of the test builders' patternBytes(n, seed), which the fuzz seeds' files hold.
function patternBytes(n, seed) {
  return Buffer.from(Array.from({length: n}, (_, i) => (seed * 31 + i * 7 + Math.floor(i / 512)) & 0xFF));
}

describe('the file systems of the table', () => {
  test('a FAT12 disk: its files, one in a folder, downloadable, its own choice among the file systems', async () => {
    // The fuzz seed of a 640 KB disk (its first two cylinders): README.TXT, FOLDER/INNER.BIN, and
    // EMPTY, which holds no byte.
    await openInPage(join(sourceDir, 'tools/fuzz/seeds/filesys/fat.d88'));
    assert.deepEqual(await diskLayouts(), ['fat']);
    const {links} = await checkFiles();
    assert.deepEqual(new Map(links.map(({path, data}) => [path, data]).sort()),
                     new Map([['disk1/FOLDER/INNER.BIN', patternBytes(700, 21)], ['disk1/README.TXT', patternBytes(2500, 20)]]));
    assert.match(await page.$eval('#disks .disk', (disk) => disk.textContent), /FOLDER\/INNER\.BIN/);
    const choices = await page.$$eval('#disks .disk select option', (options) => options.map((option) => option.value));
    assert.deepEqual(choices.slice(0, 3), ['lsn', 'ts', 'fat']);
    assert.equal(choices.at(-1), 'none');
  });
});

describe('each disk in its own layout', () => {
  test('a mixed image: LSN disks, a track/sector disk and a blank one', async () => {
    const file = join(freshDir('mixed'), 'mixed.d88');
    writeFileSync(file, Buffer.concat([readFileSync(sample('sample_lsn.d88')), readFileSync(sample('sample_ts.d88')),
                                       blankDisk('BLANK')]));
    await openInPage(file);
    assert.deepEqual(await diskLayouts(), ['lsn', 'lsn', 'ts', 'none']);
    const lsn = runProgram('d88lsn', sample('sample_lsn.d88'));
    const ts = runProgram('d88ts', sample('sample_ts.d88'));
    assert.deepEqual(await linkBytes('#listing-file'), Buffer.concat([lsn.stdout, ts.stdout]));
    assert.equal(await text('#notes'), '');
    assert.match(await text('#disks .disk:nth-child(4) .verdict'), /^Not read: it fits no file system/);
    assert.equal(await text('#status'), 'mixed.d88: 3 disks read, 1 not read.');
    // The zip: each disk's files in its own folder, as the programs write them disk by disk.
    const {links} = await checkFiles();
    const expected = new Map([...perDiskFiles('d88lsn', sample('sample_lsn.d88'))]);
    for (const [nameHex, data] of ts.files) expected.set(`disk3/${Buffer.from(nameHex, 'hex')}`, data);
    assert.deepEqual(new Map(links.map(({path, data}) => [path, data]).sort()), new Map([...expected].sort()));

    // Disk 3 read as LSN instead: nothing of it can be read, and the page says so in its words.
    await page.evaluate(() => { document.body.dataset.state = 'opening'; });
    await page.select('#disks .disk:nth-child(3) select', 'lsn');
    assert.equal(await waitForRun(), 'done');
    assert.deepEqual(await diskLayouts(), ['lsn', 'lsn', 'lsn', 'none']);
    assert.equal(await page.$$eval('#disks .disk:nth-child(3) .files a', (found) => found.length), 0);
    assert.match(await text('#disks .disk:nth-child(3) .verdict'), /^No file of its \d+ entries could be read in this layout\.$/);

    // Disk 1 not read, as chosen: no files of it, in the list or the zip.
    await page.evaluate(() => { document.body.dataset.state = 'opening'; });
    await page.select('#disks .disk:nth-child(1) select', 'none');
    assert.equal(await waitForRun(), 'done');
    assert.deepEqual(await diskLayouts(), ['none', 'lsn', 'lsn', 'none']);
    assert.equal(await text('#disks .disk:nth-child(1) .verdict'), 'Not read, as chosen.');
    const {links: left, report} = await checkFiles();
    assert.ok(left.every((link) => link.disk === '2'), 'only disk 2 has files');
    assert.match(report, /^disk1: Not read, as chosen\.\r\n/);
  });

  test('partial files are marked in the list and in the zip\'s report, as d88lsn reports them', async () => {
    const file = sample('sample_damaged.d88');
    await openInPage(file);
    const program = JSON.parse(runProgram('d88lsn', file, ['--json']).stdout.toString());
    const shownStates = await page.$$eval('#disks .disk', (disks) => disks.map((disk) => [...disk.querySelectorAll('.files li')].map(
      (item) => ({slot: Number(item.dataset.slot), state: item.dataset.state, bytesRead: Number(item.dataset.bytesRead), text: item.textContent}))));
    const {report} = await checkFiles();
    const states = {written: 'whole', partial: 'partial', notWritten: 'notWritten'};
    let partial = 0;
    program.disks.forEach((disk, index) => {
      assert.deepEqual(shownStates[index].map(({slot, state}) => ({slot, state})),
                       disk.entries.map((entry) => ({slot: entry.slot, state: states[entry.result]})), `disk ${index + 1}`);
      for (const entry of disk.entries.filter((entry) => entry.result === 'partial')) {
        partial++;
        const words = `partial: ${entry.bytesRead} of ${entry.size} bytes read`;
        assert.ok(shownStates[index].find((item) => item.slot === entry.slot).text.includes(words), words);
        assert.ok(report.includes(`"${entry.name}" ${words}`), `${entry.name} in the zip's report`);
      }
      for (const entry of disk.entries.filter((entry) => entry.result === 'notWritten')) {
        assert.match(shownStates[index].find((item) => item.slot === entry.slot).text, / not written: /, entry.name);
        assert.ok(report.includes(`disk${index + 1}, slot ${entry.slot}: "${entry.name}" not written: `), `${entry.name} in the zip's report`);
      }
    });
    assert.ok(partial > 0, 'the damaged sample has partial files');
    const notWritten = program.disks.flatMap((disk) => disk.entries).filter((entry) => entry.result === 'notWritten').length;
    assert.equal(await text('#status'), `sample_damaged.d88: 1 disk read; ${partial} file${partial === 1 ? '' : 's'} partial, ${notWritten} not written.`);
    assert.equal(await page.$eval('#status', (status) => status.dataset.tone), 'problem');
    // "../ETC" is written as ".._ETC", and a browser saves that as "___ETC": one note says both.
    assert.deepEqual(await page.$$eval('#disks li[data-path="disk1/.._ETC"] .note', (notes) => notes.map((note) => note.textContent)),
                     [' (saved as ___ETC: a name every system takes; a browser drops a leading dot; .._ETC in the .zip)']);
  });

  test('names as Windows takes them: device names, refused bytes, a case clash, a leading dot', async () => {
    // The LSN sample with its entries renamed (the deleted third one brought back): the names
    // the page gives them, and the files d88lsn writes under their own names.
    const image = Buffer.from(readFileSync(sample('sample_lsn.d88')));
    const rename = (from, to) => {
      const at = image.indexOf(Buffer.from(from, 'latin1'));
      assert.ok(at >= 0, from);
      image.write(to, at, 'latin1');
    };
    const cases = [
      ['HELLO   BAS', 'readme  TXT', 'readme.TXT', 'readme.TXT'],
      ['README  TXT', 'README  TXT', 'README.TXT', 'README~2.TXT'],
      ['\xF9OLD    BAS', 'A<B?    BAS', 'A<B?.BAS', 'A_B_.BAS'],
      ['DATA    BIN', 'CON     BIN', 'CON.BIN', '_CON.BIN'],
      ['GAME       ', '.._ETC     ', '.._ETC', '.._ETC'],
    ];
    for (const [from, to] of cases) rename(from, to);
    const file = join(freshDir('names'), 'names.d88');
    writeFileSync(file, image);
    await openInPage(file);
    const cli = runProgram('d88lsn', file);
    const {links} = await checkFiles();
    const byPath = new Map(links.map((link) => [link.path, link]));
    for (const [, , programName, pageName] of cases) {
      const disk = programName === '.._ETC' ? 2 : 1;
      const link = byPath.get(`disk${disk}/${pageName}`);
      assert.ok(link, `disk${disk}/${pageName}`);
      assert.deepEqual(link.data, cli.files.get(Buffer.from(programName, 'latin1').toString('hex')), programName);
      assert.equal(link.nameHex, Buffer.from(programName, 'latin1').toString('hex'));
    }
    // A changed name is said beside the file, in one note: the name the download is saved under
    // (one the browser keeps), and the .zip's where that differs.
    const notes = () => page.$$eval('#disks li', (items) => items.map(
      (item) => [item.dataset.path, [...item.querySelectorAll('.note')].map((note) => note.textContent)]));
    assert.deepEqual(await notes(), [
      ['disk1/readme.TXT', []],
      ['disk1/README~2.TXT', [' (saved as README~2.TXT: a name every system takes)']],
      ['disk1/A_B_.BAS', [' (saved as A_B_.BAS: a name every system takes)']],
      ['disk1/_CON.BIN', [' (saved as _CON.BIN: a name every system takes)']],
      ['disk2/.._ETC', [' (saved as ___ETC: a browser drops a leading dot; .._ETC in the .zip)']],
    ]);
    const before = suggested.length;
    await download('#disks li[data-path="disk2/.._ETC"] a');
    assert.equal(suggested[before], '___ETC');

    // A name both changed by the rule and saved without its leading dot: still one note.
    const both = Buffer.from(image);
    const at = both.indexOf(Buffer.from('.._ETC     ', 'latin1'));
    both.write('.<ETC      ', at, 'latin1');
    const bothFile = join(freshDir('names'), 'both.d88');
    writeFileSync(bothFile, both);
    await openInPage(bothFile);
    assert.deepEqual((await notes()).at(-1), ['disk2/._ETC', [' (saved as __ETC: a name every system takes; a browser drops a leading dot; ._ETC in the .zip)']]);
    const {report} = await checkFiles();
    assert.match(report, /\r\n  disk2\/\._ETC: "\.<ETC" whole, 512 bytes \(saved as \._ETC: a name every system takes\)\r\n/);
  });
});

describe('conversion', () => {
  const withoutCr = (text) => text.replaceAll('\r\n', '\n');

  // d88conv on a copy of file in a fresh directory, writing output: its standard error and every
  // file it wrote, by name.
  function runConvert(file, output, args = []) {
    const cwd = freshDir('d88conv');
    copyFileSync(file, join(cwd, basename(file)));
    const run = spawnSync(programs.d88conv, [...args, basename(file), output], {cwd});
    assert.equal(run.error, undefined);
    const files = new Map(readdirSync(cwd).filter((name) => name !== basename(file))
      .map((name) => [name, readFileSync(join(cwd, name))]));
    return {status: run.status, stderr: run.stderr, files};
  }

  // The page's conversion of the open image to format, or with Convert anyway to the format
  // refused last: its state, the lines it shows and its downloads, by name.
  async function convertInPage(format, {anyway = false} = {}) {
    if (!anyway) await page.select('#convert-format', format);
    await page.evaluate(() => { document.body.dataset.state = 'opening'; });
    await page.click(anyway ? '#convert-lossy' : '#convert-run');
    const state = await waitForRun();
    const lines = await page.$eval('#convert-lines', (pre) => (pre.hidden ? '' : pre.textContent));
    const lossyShown = await page.$eval('#convert-lossy', (button) => !button.hidden);
    const links = await linksBytes('#converted a');
    return {state, lines, lossyShown, files: new Map(links.map((link) => [link.fileName, link.data]))};
  }

  // A whole 2D disk (40 x 2 x 16 x 256), each sector filled with its own number, as d88conv
  // makes it into a D88 image from its raw bytes.
  function wholeDisk(dir) {
    const raw = Buffer.alloc(327680);
    for (let sector = 0; sector < raw.length / 256; ++sector) raw.fill(sector & 0xFF, sector * 256, sector * 256 + 256);
    writeFileSync(join(dir, 'whole.2d'), raw);
    const made = runConvert(join(dir, 'whole.2d'), 'whole.d88');
    assert.equal(made.status, 0, made.stderr.toString());
    writeFileSync(join(dir, 'whole.d88'), made.files.get('whole.d88'));
    return {raw, file: join(dir, 'whole.d88')};
  }

  test('a whole disk to each format: no line, and the download is the file d88conv writes', async () => {
    const {raw, file} = wholeDisk(freshDir('convert'));
    await openInPage(file);
    // The D88 download has the input's own name, which d88conv refuses to write over.
    for (const [format, output, programOutput = output] of [
      ['raw', 'whole.img'], ['d88', 'whole.d88', 'copy.d88'], ['imd', 'whole.imd'], ['hfe', 'whole.hfe'],
    ]) {
      const cli = runConvert(file, programOutput);
      assert.equal(cli.status, 0, cli.stderr.toString());
      assert.equal(cli.stderr.length, 0);
      const converted = await convertInPage(format);
      assert.equal(converted.state, 'done', format);
      assert.equal(converted.lines, '', format);
      assert.equal(converted.lossyShown, false, format);
      assert.deepEqual(converted.files, new Map([[output, cli.files.get(programOutput)]]), format);
    }
    // raw -> D88 -> raw gives back the raw bytes, and the browser saves the download as named.
    await convertInPage('raw');
    assert.deepEqual(await download('#converted a'), raw);
    assert.equal(suggested.at(-1), 'whole.img');
  });

  // Track 0's first sector carries a deleted mark, track 1's first a CRC error status: raw holds
  // neither. The lines are d88conv's own, and Convert anyway writes what --lossy writes.
  test('losses refused with d88conv\'s lines; Convert anyway gives d88conv --lossy\'s files', async () => {
    const dir = freshDir('convert-loss');
    const {file: whole} = wholeDisk(dir);
    const bytes = readFileSync(whole);
    bytes[bytes.readUInt32LE(0x20) + 7] = 0x10;
    bytes[bytes.readUInt32LE(0x24) + 8] = 0xB0;
    const file = join(dir, 'marked.d88');
    writeFileSync(file, bytes);
    const cases = [
      {file, output: 'marked.img', names: ['marked.img'],
       lines: ['raw loses deleted marks: 1 sector, track 00', 'raw loses statuses: 1 sector, track 01']},
      // Two disks of missing sectors: a line a disk, then one file a disk.
      {file: sample('sample_lsn.d88'), output: 'sample_lsn.img', names: ['sample_lsn.disk1.img', 'sample_lsn.disk2.img']},
    ];
    for (const {file: input, output, names, lines} of cases) {
      await openInPage(input);
      const refused = runConvert(input, output);
      assert.equal(refused.status, 1);
      assert.equal(refused.files.size, 0);
      const shownRefusal = await convertInPage('raw');
      assert.equal(shownRefusal.state, 'refused', basename(input));
      assert.equal(shownRefusal.lines, withoutCr(refused.stderr.toString()), basename(input));
      if (lines) assert.equal(shownRefusal.lines, lines.map((line) => `d88conv: ${line}\n`).join(''));
      assert.ok(shownRefusal.lossyShown);
      assert.equal(shownRefusal.files.size, 0);
      assert.equal(await page.$eval('#status', (status) => status.dataset.tone), 'problem');
      assert.equal(await text('#status'), `${basename(input)}: not converted to raw: d88conv's lines say why.`);

      const lossy = runConvert(input, output, ['--lossy']);
      assert.equal(lossy.status, 0, lossy.stderr.toString());
      const anyway = await convertInPage('raw', {anyway: true});
      assert.equal(anyway.state, 'done', basename(input));
      assert.equal(anyway.lines, withoutCr(lossy.stderr.toString()), basename(input));
      assert.equal(anyway.lossyShown, false);
      assert.deepEqual(anyway.files, lossy.files, basename(input));
      assert.deepEqual([...anyway.files.keys()], names);
    }
    // Convert anyway is for the format refused: choosing another takes it away.
    assert.ok((await convertInPage('raw')).lossyShown);
    await page.select('#convert-format', 'imd');
    assert.equal(await page.$eval('#convert-lossy', (button) => button.hidden), true);
  });
});

describe('the status line', () => {
  // Its colour is a problem's wherever something is not read, and a clean read's otherwise.
  const statusShown = () => page.$eval('#status', (status) => ({
    text: status.textContent, tone: status.dataset.tone, color: getComputedStyle(status).color,
  }));

  test('it says what an image is and what of it is not read, as a problem', async () => {
    const dir = freshDir('status');
    const write = (name, bytes) => {
      writeFileSync(join(dir, name), bytes);
      return join(dir, name);
    };
    const colors = new Map();
    for (const [file, status, tone] of [
      [sample('sample_lsn.d88'), 'sample_lsn.d88: 2 disks read.', ''],
      [write('empty.d88', Buffer.alloc(0)), 'empty.d88: not a D88 image: it holds no disk.', 'problem'],
      [write('text.d88', Buffer.from('This is no disk image at all. '.repeat(40))),
       'text.d88: not a D88 image (its first disk header is not one); 0 disks read, 1 not read.', 'problem'],
      [write('blank.d88', Buffer.concat([readFileSync(sample('sample_lsn.d88')), blankDisk('BLANK')])),
       'blank.d88: 2 disks read, 1 not read.', 'problem'],
    ]) {
      await openInPage(file);
      const shownNow = await statusShown();
      assert.deepEqual({text: shownNow.text, tone: shownNow.tone}, {text: status, tone}, basename(file));
      colors.set(tone, shownNow.color);
      // What the programs say of it is in the notes, as they say it.
      await checkImage(file, 'd88lsn');
    }
    assert.notEqual(colors.get('problem'), colors.get(''));
  });

  test('a run that cuts nothing is a problem too; one that cuts is not', async () => {
    const long = longNamedContainer('refused');
    await checkContainer(long);
    const refused = await statusShown();
    await checkContainer(long, {baseName: 'GAME'});
    assert.notEqual(refused.color, (await statusShown()).color);
  });
});

describe('the picture', () => {
  test('names from the disk are text in it, never markup', async () => {
    // A disk name, a file name and the image's own name made of markup.
    const image = Buffer.from(readFileSync(sample('sample_lsn.d88')));
    image.write('<b onclick=x>&"\'', 0, 'latin1');
    image.write('</title>BAS', image.indexOf(Buffer.from('HELLO   BAS', 'latin1')), 'latin1');
    const file = join(freshDir('markup'), '<img src=x onerror=alert(1)>&amp;.d88');
    writeFileSync(file, image);
    await openInPage(file);
    const [picture] = await checkReports(file);
    const found = await page.$eval('#disks .disk:nth-child(1) .picture svg', (svg) => ({
      title: svg.querySelector('title').textContent,
      texts: [...svg.querySelectorAll('text')].map((element) => element.textContent).join('\n'),
      elements: [...new Set([...svg.querySelectorAll('*')].map((element) => element.localName))].sort(),
      handlers: [...svg.querySelectorAll('*')].flatMap((element) => [...element.attributes].map((attribute) => attribute.name))
        .filter((name) => /^on|href/i.test(name)),
    }));
    // d88info writes the names' markup as XML text (and a quote in a name as \x22, as it shows
    // names everywhere); the page shows that text.
    assert.ok(picture.includes('&lt;img src=x onerror=alert(1)&gt;&amp;amp;.d88, disk 1 &quot;&lt;b onclick=x&gt;&amp;\\x22\'&quot;'));
    assert.ok(found.title.startsWith('<img src=x onerror=alert(1)>&amp;.d88, disk 1 "<b onclick=x>&\\x22\'"'), found.title);
    assert.ok(found.texts.includes('</title>.BAS'), 'the file name, as text');
    assert.deepEqual(found.elements, ['g', 'rect', 'style', 'text', 'title']);
    assert.deepEqual(found.handlers, []);
  });
});

describe('hostile input', () => {
  test('every fuzz seed shows what the programs print and write', async () => {
    const seeds = join(sourceDir, 'tools/fuzz/seeds');
    for (const target of readdirSync(seeds)) {
      for (const seed of readdirSync(join(seeds, target))) {
        const file = join(seeds, target, seed);
        if (seed.endsWith('.kvz')) {
          await checkContainer(file, {baseName: 'SEED', keepSmall: true});
          continue;
        }
        await openInPage(file, {kind: 'image'});
        for (const layout of ['lsn', 'ts']) await checkImage(file, `d88${layout}`);
      }
    }
  });

  // The benchmark's hostile images: every track entry points at one chain of all the disk's
  // sectors, with or without 0xFFFF-count empty headers ahead of them.
  function hostileImage(layout, kind, copies) {
    const file = join(freshDir('hostile'), `${layout}-${kind}-${copies}.d88`);
    const made = spawnSync(programs.make_bench_inputs, ['hostile', layout, kind, String(copies), file]);
    assert.equal(made.status, 0, made.stderr.toString());
    return file;
  }

  test('the hostile benchmark images show what the programs print and write', async () => {
    for (const layout of ['lsn', 'ts']) {
      for (const kind of ['shared', 'empty']) {
        const file = hostileImage(layout, kind, 1);
        await openInPage(file);
        await checkImage(file, `d88${layout}`);
        await checkImage(file, layout === 'lsn' ? 'd88ts' : 'd88lsn');
      }
    }
  });

  test('64 of them: the page stays responsive, shows its progress and can be cancelled', async () => {
    const file = hostileImage('lsn', 'shared', 64);
    const shownBefore = sample('sample_lsn.d88');
    await openInPage(shownBefore);
    await page.evaluate(() => {
      window.frames = 0;
      const count = () => { window.frames++; requestAnimationFrame(count); };
      requestAnimationFrame(count);
      document.body.dataset.state = 'opening';
    });
    await (await page.$('#file')).uploadFile(file);
    await page.waitForSelector('#cancel:not([hidden])', {timeout: 30000});
    await page.waitForFunction(() => /extracting \d+ of 64/.test(document.querySelector('#status').textContent));
    // The elapsed time goes on while a stage runs.
    const elapsed = () => page.$eval('#status', (status) => Number(/\(([\d.]+) s\)/.exec(status.textContent)?.[1]));
    const framesBefore = await page.evaluate(() => window.frames);
    const secondsBefore = await elapsed();
    const started = Date.now();
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 600)));
    assert.ok(Date.now() - started < 2000, 'the page answers while the worker runs');
    assert.ok(await page.evaluate(() => window.frames) > framesBefore, 'the page keeps drawing');
    assert.ok(await elapsed() > secondsBefore, 'the elapsed time goes on');
    await page.click('#cancel');
    assert.equal(await waitForRun(), 'cancelled');
    assert.equal(await text('#status'), 'Cancelled.');
    assert.equal(await page.$eval('#cancel', (button) => button.hidden), true);
    // A fresh worker answers for the image still shown (reading it again from its File), and
    // takes the next run to its end: more than the page keeps.
    await checkReports(shownBefore);

    await page.evaluate(() => { document.body.dataset.state = 'opening'; });
    await (await page.$('#file')).uploadFile(file);
    assert.equal(await waitForRun(), 'done');
    const cli = runProgram('d88lsn', file);
    assert.deepEqual(await linkBytes('#listing-file'), cli.stdout);
    assert.deepEqual(await linkBytes('#notes-file'), cli.stderr);
    assert.match(await text('#page-notes'), /^\d+ files are listed but not kept/);
  });
});

// The peak resident memory (VmHWM) of the browser's renderer processes, in KiB: the page and its
// worker run in one of them.
function rendererPeakKiB(launched) {
  const parents = new Map();
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
      parents.set(Number(pid), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {}
  }
  const root = launched.process().pid;
  const descends = (pid) => {
    for (let at = pid; at > 1; at = parents.get(at)) if (at === root) return true;
    return false;
  };
  let peak = 0;
  for (const pid of parents.keys()) {
    try {
      if (!descends(pid) || !readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes('--type=renderer')) continue;
      const hwm = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'latin1'));
      peak = Math.max(peak, Number(hwm?.[1] ?? 0));
    } catch {}
  }
  return peak;
}

// The figures: the page against the programs on the benchmark's inputs, in this run. Printed,
// never a verdict on time; what is checked is that the page's results are the programs'.
describe('figures', () => {
  const made = (kind, name) => {
    const file = join(freshDir('bench'), name);
    const run = spawnSync(programs.make_bench_inputs, [kind, file]);
    assert.equal(run.status, 0, run.stderr.toString());
    return file;
  };
  const pageMs = () => page.$eval('body', (body) => Number(body.dataset.runMs));

  test('the 64-disk bench image beside d88lsn', async (t) => {
    const file = made('d88', 'full64.d88');
    await openInPage(file);
    const ms = await pageMs();
    const cli = runProgram('d88lsn', file, [], {}, {inPlace: true});
    assert.deepEqual(await linkBytes('#listing-file'), cli.stdout);
    assert.equal(await page.$$eval('#disks .files a', (found) => found.length), 11377);
    t.diagnostic(`64-disk image: page ${(ms / 1000).toFixed(2)} s, d88lsn ${(cli.ms / 1000).toFixed(2)} s, ratio ${(ms / cli.ms).toFixed(2)} (target 3)`);
  });

  test('the 511 MiB container beside KVZ_Cutter, and its .zip on request', async (t) => {
    const file = made('kvz', 'big.kvz');
    await page.$eval('#base-name', (input) => { input.value = 'BIG'; });
    // From the file chosen to its last piece shown: the run, the listing and a frame drawn with
    // the last piece on the screen.
    await page.evaluate(() => {
      // Caught on its way to the input, before the page's own listener.
      // Only the file input's: choosing the kind of file sends a change too.
      const chosen = (event) => {
        if (event.target.id !== 'file') return;
        window.chosenAt = performance.now();
        document.removeEventListener('change', chosen, {capture: true});
      };
      document.addEventListener('change', chosen, {capture: true});
    });
    await openInPage(file);
    const ms = await page.evaluate(async () => {
      const last = document.querySelector('#pieces .files:last-child li:last-child');
      last.scrollIntoView();
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
      if (last.getBoundingClientRect().height === 0) throw new Error('the last piece is not drawn');
      return performance.now() - window.chosenAt;
    });
    const runMs = await pageMs();
    const cli = runProgram('KVZ_Cutter', file, ['BIG'], {LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8'}, {inPlace: true});
    const lines = (await reportShown()).map((row) => row.line);
    const expected = cli.stdout.toString('utf8').split('\r\n').slice(0, -1);
    expected[0] = `Target:${basename(file)}`;
    assert.deepEqual(lines, expected);
    assert.equal(await page.$$eval('#pieces a', (found) => found.length), cli.files.size);
    t.diagnostic(`511 MiB container, ${cli.files.size} pieces: page ${(ms / 1000).toFixed(2)} s to the last piece shown ` +
                 `(its run ${(runMs / 1000).toFixed(2)} s), KVZ_Cutter ${(cli.ms / 1000).toFixed(2)} s, ratio ${(ms / cli.ms).toFixed(2)} (target 3)`);
    // Some pieces as downloads, and the .zip of all of them as another reader sees it.
    const some = await linksBytes('#pieces .files:first-child li:nth-child(-n+3) a, #pieces .files:last-child li:last-child a');
    assert.equal(some.length, 4);
    for (const {fileName, data} of some) assert.deepEqual(data, cli.files.get(Buffer.from(fileName).toString('hex')), fileName);
    const zipStarted = performance.now();
    await clickAndWait('#container-zip-make');
    const zipMs = performance.now() - zipStarted;
    const zipBytes = await download('#container-zip');
    checkSizeText(await text('#container-zip'), zipBytes.length);
    const zip = unzipped(zipBytes);
    assert.equal(zip.size, cli.files.size);
    for (const [nameHex, data] of cli.files) assert.ok(zip.get(Buffer.from(nameHex, 'hex').toString()).equals(data));
    t.diagnostic(`its .zip on request: ${(zipMs / 1000).toFixed(2)} s`);
    await page.$eval('#base-name', (input) => { input.value = ''; });
  });

  test('the 1.9 GB sparse container in a fresh browser: the renderer\'s peak memory', async (t) => {
    const file = made('sparse-kvz', 'huge.kvz');
    const fresh = await launch();
    try {
      const on = await openPage(fresh);
      const idle = rendererPeakKiB(fresh);
      await on.$eval('#base-name', (input) => { input.value = 'HUGE'; });
      await openInPage(file, {on});
      const ms = await on.$eval('body', (body) => Number(body.dataset.runMs));
      const peak = rendererPeakKiB(fresh);
      const cli = runProgram('KVZ_Cutter', file, ['HUGE'], {LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8'}, {inPlace: true});
      const pieces = await on.$$eval('#pieces a', (found) => found.map((link) => link.download));
      assert.deepEqual(pieces.sort(), [...cli.files.keys()].map((nameHex) => Buffer.from(nameHex, 'hex').toString()).sort());
      t.diagnostic(`1.9 GB sparse container: page ${(ms / 1000).toFixed(2)} s, KVZ_Cutter ${(cli.ms / 1000).toFixed(2)} s; ` +
                   `renderer peak (VmHWM) ${(peak / 1024).toFixed(0)} MiB, ${(idle / 1024).toFixed(0)} MiB once loaded (target 256)`);
    } finally {
      await fresh.close();
    }
  });
});

describe('the network', () => {
  test('no request leaves 127.0.0.1, and none is made after the page has loaded', () => {
    const outside = requestsSeen.filter((url) => !url.startsWith(site.url) && !url.startsWith('blob:') && !url.startsWith('data:'));
    assert.deepEqual(outside, []);
    assert.deepEqual([...new Set(site.requests)].sort(),
                     ['/', '/d88tools.wasm', '/favicon.svg', '/index.html', '/page.js', '/style.css', '/sw.js', '/worker.js']);
    const later = requestsSeen.slice(requestsAtLoad).filter((url) => !url.startsWith('blob:') && !url.startsWith('data:'));
    assert.deepEqual(later, []);
  });

  test('with the server gone, the page opens again from its service worker and works', async () => {
    site.server.close();
    site.server.closeAllConnections();
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.state === 'ready');
    await openInPage(sample('sample_ts.d88'));
    await checkImage(sample('sample_ts.d88'), 'd88ts');
  });
});
