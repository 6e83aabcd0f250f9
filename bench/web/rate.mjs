// The WebAssembly decoder's rate on one file in a worker of headless
// Chromium: prints "frames_per_second N". For bench_web (bench/web.cpp):
//   node bench/web/rate.mjs --web BUILD/web/web --file CLIP.mvr [--seconds S]
import { dirname, basename, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBrowser, startServer } from '../../tests/web/browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, a, i, all) =>
  (a.startsWith('--') ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []));
const file = resolve(args.file);
const server = await startServer({ '/web/': resolve(args.web), '/bench/': here, '/clip/': dirname(file) });
const browser = await startBrowser();
let status = 0;
try {
  const page = await browser.open(`${server.origin}/bench/index.html`);
  const r = await page.evaluate(`benchmark('/clip/${basename(file)}', ${Number(args.seconds || 3)})`, 120000);
  console.log(`frames_per_second ${r.framesPerSecond.toFixed(1)}`);
} catch (e) {
  console.error(`rate.mjs: ${e.message}`);
  status = 1;
} finally {
  await browser.close();
  await server.close();
}
process.exit(status);
