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
import {basename, join} from 'node:path';

import {serve} from './serve.mjs';

const sourceDir = process.env.D88TOOLS_SOURCE_DIR;
const pageDir = process.env.D88TOOLS_PAGE_DIR;
const programDir = process.env.D88TOOLS_PROGRAM_DIR;
const programs = {
  d88lsn: join(programDir, 'bin/d88lsn'),
  d88ts: join(programDir, 'bin/d88ts'),
  KVZ_Cutter: join(programDir, 'bin/KVZ_Cutter'),
  d88info: join(programDir, 'bin/d88info'),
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

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      try {
        if (statSync(join(dir, name)).isFile()) return join(dir, name);
      } catch {}
    }
  }
  throw new Error('no chromium on PATH: set CHROMIUM');
}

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

// The program on file, as a user runs it, in a fresh directory.
function runProgram(program, file, args = [], env = {}) {
  const cwd = freshDir(program);
  const input = join(cwd, basename(file));
  copyFileSync(file, input);
  const run = spawnSync(programs[program], program === 'KVZ_Cutter' ? [input, ...args] : [...args, basename(input)],
                        {cwd, env: {...process.env, ...env}, maxBuffer: 1 << 30});
  assert.equal(run.error, undefined);
  const pictures = program === 'd88info' ? filesIn(join(cwd, 'pictures')) : new Map();
  return {stdout: run.stdout, stderr: run.stderr, files: filesIn(cwd, [basename(file), 'pictures']), pictures};
}

// The bytes behind links of the page, as a person reaching for them gets them.
async function linksBytes(selector) {
  const links = await page.$$eval(selector, (links) => Promise.all(links.map(async (link) => {
    link.dispatchEvent(new PointerEvent('pointerdown', {bubbles: true}));
    const blob = await (await fetch(link.href)).blob();
    const base64 = await new Promise((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result.slice(reader.result.indexOf(',') + 1));
      reader.readAsDataURL(blob);
    });
    const item = link.closest('li');
    const disk = link.closest('.disk');
    return {fileName: link.download, nameHex: item?.dataset.name, disk: disk?.dataset.disk, base64};
  })));
  return links.map(({base64, ...link}) => ({...link, data: Buffer.from(base64, 'base64')}));
}

async function linkBytes(selector) {
  const [link] = await linksBytes(selector);
  return link.data;
}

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
    const begin = (event) => { guid = event.guid; settle(); };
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

async function waitForRun() {
  await page.waitForFunction(() => ['done', 'error', 'cancelled'].includes(document.body.dataset.state), {timeout: 120000});
  return page.$eval('body', (body) => body.dataset.state);
}

async function openInPage(file, {kind = 'auto'} = {}) {
  await page.select('#kind', kind);
  const input = await page.$('#file');
  await page.evaluate(() => { document.body.dataset.state = 'opening'; });
  await input.uploadFile(file);
  assert.equal(await waitForRun(), 'done', await page.$eval('#status', (status) => status.textContent));
}

async function chooseLayout(layout) {
  if (await page.$eval(`input[name=layout][value=${layout}]`, (radio) => radio.checked)) return;
  await page.evaluate(() => { document.body.dataset.state = 'opening'; });
  await page.click(`input[name=layout][value=${layout}]`);
  assert.equal(await waitForRun(), 'done');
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

// The page's listing, notes and files for the image in the layout shown, against the program.
async function checkImage(file, program) {
  const cli = runProgram(program, file);
  assert.deepEqual(await linkBytes('#listing-file'), cli.stdout, 'listing bytes');
  assert.equal(await text('#listing'), await shown(cli.stdout), 'listing shown');
  assert.deepEqual(await linkBytes('#notes-file'), cli.stderr, 'notes bytes');
  assert.equal(await text('#notes'), await shown(cli.stderr), 'notes shown');

  // A link for each file, under the bytes of its name; the .zip holds the same files in one
  // folder a disk. Laid over one another in disk order, the disks are the program's directory.
  const zip = unzipped(await download('#image-zip'));
  const links = await linksBytes('#disks .files a');
  assert.equal(links.length, zip.size, 'a link for each file in the zip');
  const merged = new Map();
  for (const {disk, nameHex, fileName, data} of links) {
    assert.deepEqual(zip.get(`disk${disk}/${fileName}`), data, `disk${disk}/${fileName}`);
    merged.set(nameHex, data);
  }
  assert.deepEqual(new Map([...merged].sort()), new Map([...cli.files].sort()), 'the files');
  return cli;
}

// Each disk's d88info report and picture, opened one after another, against d88info's own.
async function checkReports(file) {
  const reports = [];
  const pictures = [];
  for (let disk = 1; disk <= await page.$$eval('#disks details', (all) => all.length); ++disk) {
    const details = `#disks .disk:nth-child(${disk}) details`;
    await page.evaluate(() => { document.body.dataset.state = 'opening'; });
    await page.$eval(details, (element) => { element.open = true; });
    assert.equal(await waitForRun(), 'done');
    const report = await text(`${details} pre`);
    // The disk's line above its files is d88info's guess, as the report gives it.
    const guess = (await text(`#disks .disk:nth-child(${disk}) .guess`)).replace(/^d88info: /, '');
    assert.ok(report.includes(`\n  ${guess}\n`), `disk ${disk}: ${guess}`);
    reports.push(report);
    pictures.push(await page.$eval(`${details} img`, async (img) => (await fetch(img.src)).text()));
  }
  const cli = runProgram('d88info', file, ['--svg=pictures']);
  // d88info first names the image and counts its disks; then come the disks' reports.
  const expected = await shown(cli.stdout);
  assert.equal(reports.join(''), expected.slice(expected.indexOf('\n') + 1));
  const written = [...cli.pictures].sort(([a], [b]) => a.localeCompare(b, 'en', {numeric: true}));
  assert.deepEqual(pictures, written.map(([, data]) => data.toString()));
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
  await openInPage(file);

  const expected = cli.stdout.toString('utf8').split('\r\n').slice(0, -1);
  const shown = (await text('#report')).split('\n');
  // The page knows no path: its Target line names the file alone.
  const target = expected.findIndex((line) => line.startsWith('Target:'));
  if (target >= 0) expected[target] = `Target:${basename(file)}`;
  assert.deepEqual(shown, expected, `report for ${basename(file)} ${args.join(' ')}`);

  const written = new Map([...cli.files].map(([nameHex, data]) => [Buffer.from(nameHex, 'hex').toString(), data]));
  const pieces = new Map((await linksBytes('#pieces a')).map(({fileName, data}) => [fileName, data]));
  assert.deepEqual(new Map([...pieces].sort()), new Map([...written].sort()), 'the pieces');
  if (written.size > 0) {
    assert.deepEqual(new Map([...unzipped(await download('#container-zip'))].sort()), new Map([...written].sort()));
  }
}

before(async () => {
  site = await serve(pageDir);
  downloads = freshDir('downloads');
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${freshDir('profile')}`,
    // Nothing but this machine can be reached, whatever the page or the browser would try.
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({executablePath: chromiumPath(), ignoreDefaultArgs: true, args, pipe: true});
  page = await browser.newPage();
  await page.setViewport({width: 1100, height: 900});
  page.on('request', (request) => requestsSeen.push(request.url()));
  page.on('pageerror', (error) => requestsSeen.push(`pageerror: ${error.message}`));
  session = await browser.target().createCDPSession();
  await session.send('Browser.setDownloadBehavior', {behavior: 'allowAndName', downloadPath: downloads, eventsEnabled: true});
  await page.goto(site.url);
  await page.waitForFunction(() => document.body.dataset.state === 'ready');
  // Loaded: from here on the page must work without the network.
  await page.setOfflineMode(true);
});

after(async () => {
  await browser?.close();
  site?.server.close();
  rmSync(scratch, {recursive: true, force: true});
});

describe('the samples', () => {
  const sample = (name) => join(sourceDir, 'samples', name);

  for (const [name, guessed, other] of [
    ['sample_lsn.d88', 'd88lsn', 'd88ts'],
    ['sample_ts.d88', 'd88ts', 'd88lsn'],
    ['sample_damaged.d88', 'd88lsn', 'd88ts'],
  ]) {
    test(`${name} as ${guessed} guesses it and as ${other}`, async () => {
      await openInPage(sample(name));
      const checked = await page.$eval('input[name=layout]:checked', (radio) => radio.value);
      assert.equal(`d88${checked}`, guessed);
      await checkImage(sample(name), guessed);
      await checkReports(sample(name));
      await chooseLayout(other.slice(3));
      await checkImage(sample(name), other);
    });
  }

  test('sample.kvz with each option, under its own name and a shorter one', async () => {
    const short = join(freshDir('renamed'), 'game.kvz');
    copyFileSync(sample('sample.kvz'), short);
    // sample is six characters: without a base name the program refuses it.
    await checkContainer(sample('sample.kvz'));
    await checkContainer(sample('sample.kvz'), {baseName: 'TOOLONG'});
    await checkContainer(sample('sample.kvz'), {baseName: 'GAME'});
    await checkContainer(short);
    await checkContainer(short, {keepSmall: true});
    await checkContainer(short, {forcePattern2: true});
    await checkContainer(short, {baseName: 'X', keepSmall: true, forcePattern2: true});
  });

  test('the screenshot of the page with the LSN sample open', async () => {
    await openInPage(sample('sample_lsn.d88'));
    await page.evaluate(() => { document.body.dataset.state = 'opening'; });
    await page.$eval('#disks details', (details) => { details.open = true; });
    assert.equal(await waitForRun(), 'done');
    await page.$eval('#disks details pre', (report) => { report.hidden = true; });
    writeFileSync(join(sourceDir, 'web/screenshot.png'), await page.screenshot({fullPage: true}));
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
        for (const layout of ['lsn', 'ts']) {
          await chooseLayout(layout);
          await checkImage(file, `d88${layout}`);
        }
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
        await chooseLayout(layout === 'lsn' ? 'ts' : 'lsn');
        await checkImage(file, layout === 'lsn' ? 'd88ts' : 'd88lsn');
      }
    }
  });

  test('64 of them: the page stays responsive, shows its progress and can be cancelled', async () => {
    const file = hostileImage('lsn', 'shared', 64);
    const shownBefore = join(sourceDir, 'samples/sample_lsn.d88');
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
    const framesBefore = await page.evaluate(() => window.frames);
    const started = Date.now();
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
    assert.ok(Date.now() - started < 2000, 'the page answers while the worker runs');
    assert.ok(await page.evaluate(() => window.frames) > framesBefore, 'the page keeps drawing');
    await page.click('#cancel');
    assert.equal(await waitForRun(), 'cancelled');
    assert.equal(await text('#status'), 'Cancelled.');
    assert.equal(await page.$eval('#cancel', (button) => button.hidden), true);
    // A fresh worker answers for the image still shown, and takes the next run to its end: more
    // than the page keeps.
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

describe('the network', () => {
  test('no request leaves 127.0.0.1, and none is made after the page has loaded', () => {
    const outside = requestsSeen.filter((url) => !url.startsWith(site.url) && !url.startsWith('blob:') && !url.startsWith('data:'));
    assert.deepEqual(outside, []);
    assert.deepEqual(site.requests.filter((path) => path !== '/favicon.ico').sort(),
                     ['/', '/d88tools.wasm', '/page.js', '/style.css', '/worker.js']);
  });
});
