// The page on the benchmark's 511 MiB container beside KVZ_Cutter, in one run: for each built
// page given (build-web/page when none is), from the file chosen to a frame drawn with its last
// piece on the screen, each time followed by KVZ_Cutter on the same file. Pages given together
// are taken in turn, so that a page before a change and after it meet the same machine.
//
//   node tools/bench/page.mjs [REPETITIONS] [PAGE_DIR ...]    (after scripts/web.sh)
//
// Prints each pair and the median ratio of each page; a figure, never a verdict.
import {spawnSync} from 'node:child_process';
import {linkSync, mkdtempSync, rmSync} from 'node:fs';
import {createRequire} from 'node:module';
import {tmpdir} from 'node:os';
import {join, resolve} from 'node:path';
import {fileURLToPath} from 'node:url';

import {serve} from '../../web/test/serve.mjs';
import {chromiumPath} from '../../web/test/chromium.mjs';

const root = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const [repetitionsArgument, ...pageArguments] = process.argv.slice(2);
const repetitions = Number(repetitionsArgument || 3);
const pageDirs = pageArguments.length > 0 ? pageArguments.map((dir) => resolve(dir)) : [join(root, 'build-web/page')];
const puppeteer = createRequire(join(root, 'build-web/npm/package.json'))('puppeteer-core');
const scratch = mkdtempSync(join(tmpdir(), 'd88tools-page-bench-'));

function run(program, args, options = {}) {
  const made = spawnSync(join(root, 'build/bin', program), args, {maxBuffer: 1 << 30, ...options});
  if (made.status !== 0) throw new Error(`${program}: ${made.stderr}`);
}

// KVZ_Cutter in a fresh directory beside a link to the container, as a user runs it.
function cutterMs(file) {
  const dir = mkdtempSync(join(scratch, 'cut-'));
  const input = join(dir, 'big.kvz');
  linkSync(file, input);
  const started = performance.now();
  run('KVZ_Cutter', [input, 'BIG'], {env: {...process.env, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8'}});
  const ms = performance.now() - started;
  rmSync(dir, {recursive: true});
  return ms;
}

async function pageMs(page, file) {
  await page.bringToFront();
  await page.evaluate(() => {
    document.body.dataset.state = 'opening';
    // Caught on its way to the input, before the page's own listener.
    document.addEventListener('change', () => { window.chosenAt = performance.now(); }, {capture: true, once: true});
  });
  await (await page.$('#file')).uploadFile(file);
  await page.waitForFunction(() => ['done', 'refused', 'error'].includes(document.body.dataset.state), {timeout: 600000});
  return page.evaluate(async () => {
    const pieces = document.querySelectorAll('#pieces li');
    const last = pieces[pieces.length - 1];
    last.scrollIntoView();
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
    if (last.getBoundingClientRect().height === 0) throw new Error('the last piece is not drawn');
    return performance.now() - window.chosenAt;
  });
}


const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const file = join(scratch, 'big.kvz');
run('make_bench_inputs', ['kvz', file]);
const args = ['--headless', '--disable-gpu', '--no-first-run', `--user-data-dir=${join(scratch, 'profile')}`];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({executablePath: chromiumPath(), ignoreDefaultArgs: true, args,
                                        pipe: true, protocolTimeout: 600000});
const sites = [];
try {
  const pages = [];
  for (const dir of pageDirs) {
    const site = await serve(dir);
    sites.push(site);
    const page = await browser.newPage();
    await page.setViewport({width: 1100, height: 900});
    await page.goto(site.url);
    await page.waitForFunction(() => document.body.dataset.state === 'ready');
    await page.$eval('#base-name', (input) => { input.value = 'BIG'; });
    pages.push({dir, page, ratios: []});
  }
  for (let repetition = 0; repetition < repetitions; ++repetition) {
    for (const entry of pages) {
      const ms = await pageMs(entry.page, file);
      const cutter = cutterMs(file);
      entry.ratios.push(ms / cutter);
      console.log(`${entry.dir}: page ${(ms / 1000).toFixed(2)} s, KVZ_Cutter ${(cutter / 1000).toFixed(2)} s, ratio ${(ms / cutter).toFixed(2)}`);
    }
  }
  for (const {dir, ratios} of pages) console.log(`${dir}: median ratio ${median(ratios).toFixed(2)} of ${ratios.length}`);
} finally {
  await browser.close();
  for (const {server} of sites) server.close();
  rmSync(scratch, {recursive: true, force: true});
}
