// The browser the page's tests and benchmark drive: the one CHROMIUM names, else chromium from PATH.
import {statSync} from 'node:fs';
import {join} from 'node:path';

export function chromiumPath() {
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
