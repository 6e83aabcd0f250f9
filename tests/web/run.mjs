// The browser tests of the web build, in Debian's headless Chromium:
//   node tests/web/run.mjs --web BUILD/web/web --native BUILD/release
// --native is a native build that holds the demo clip and the tools (for
// the expected frames and the tools' reasons). Prints one line per check;
// exit status 1 when one fails.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBrowser, startServer } from './browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, a, i, all) =>
  (a.startsWith('--') ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []));
const webDir = resolve(args.web || 'build/web/web');
const nativeDir = resolve(args.native || 'build/release');
const conformance = resolve(here, '../data/conformance');
for (const [what, path] of [['web build', join(webDir, 'movra-decoder.wasm')],
                            ['demo clip', join(nativeDir, 'samples/demo.mvr')],
                            ['movra-extract', join(nativeDir, 'tools/movra-extract/movra-extract')]]) {
  if (!existsSync(path)) { console.error(`web tests: no ${what} at ${path}`); process.exit(1); }
}

const extra = mkdtempSync(join(process.env.TMPDIR || tmpdir(), 'movra-web-tests-'));
let failures = 0;
function report(name, result) {
  const state = result.skip ? 'SKIP' : result.ok ? 'PASS' : 'FAIL';
  if (!result.ok && !result.skip) failures++;
  console.log(`${state} ${name}${result.detail ? ': ' + result.detail : ''}`);
}

// The files the checks use beside the conformance files.
const demo = join(nativeDir, 'samples/demo.mvr');
execFileSync(join(nativeDir, 'tools/movra-extract/movra-extract'), ['--frames', join(extra, 'demo.frames'), demo]);
writeFileSync(join(extra, 'demo.mvr'), readFileSync(demo));
const anim = readFileSync(join(conformance, 'anim_160x120.mvr'));
writeFileSync(join(extra, 'truncated.mvr'), anim.subarray(0, anim.length >> 1));
const malformed = Buffer.from(readFileSync(join(conformance, 'tiny_8x8.mvr')));
malformed.writeUInt32LE(0, 12);  // no frames
writeFileSync(join(extra, 'malformed.mvr'), malformed);
writeFileSync(join(extra, 'not-movra.mvr'), '<html>This is a web page, not a video.</html>\n');

// A file with two tracks of different forms (the conformance pictures and
// sound), with its expected output from the native tools.
const tool = (name) => join(nativeDir, `tools/${name}/${name}`);
execFileSync(tool('movra-extract'), ['--png', join(extra, 'png'), '--wav', join(extra, 'wav'),
                                     join(conformance, 'anim_160x120.mvr')]);
execFileSync(tool('movra-encode'), ['--quiet', '--fps', '15', '--track-format', '16,stereo,22050',
  '--audio', join(extra, 'wav/track0.wav'), '--track-format', '8,mono,11025,raw', '--audio', join(extra, 'wav/track0.wav'),
  '-o', join(extra, 'two_tracks.mvr'), join(extra, 'png/frame_%05d.png')]);
for (const [option, value, out] of [['--loops', '1', 'frames'], ['--loops', '2', 'loop2.frames']])
  execFileSync(tool('movra-extract'), [option, value, '--frames', join(extra, `two_tracks.${out}`), join(extra, 'two_tracks.mvr')]);
for (const k of [0, 1])
  execFileSync(tool('movra-extract'), ['--pcm', String(k), join(extra, `two_tracks.track${k}.pcm`), join(extra, 'two_tracks.mvr')]);
// A track at 2000 Hz, below what browsers' audio runs at.
execFileSync(tool('movra-encode'), ['--quiet', '--fps', '15', '--track-format', '8,mono,2000',
  '--audio', join(extra, 'wav/track0.wav'), '-o', join(extra, 'low_rate.mvr'), join(extra, 'png/frame_%05d.png')]);

// What the tools give as the reason a file does not open.
function toolsReason(file) {
  const info = join(nativeDir, 'tools/movra-info/movra-info');
  const run = spawnSync(info, [file], { encoding: 'utf8' });
  const line = run.stderr.trim().split('\n').pop() || '';
  const prefix = `movra-info: ${file}: `;
  return line.startsWith(prefix) ? line.slice(prefix.length) : null;
}

const server = await startServer({ '/web/': webDir, '/tests/': here, '/data/': conformance, '/extra/': extra });
const browser = await startBrowser(['--autoplay-policy=no-user-gesture-required']);

async function testPage(query = '') {
  const page = await browser.open(`${server.origin}/tests/test.html${query}`);
  await page.evaluate('new Promise(r => { const t = setInterval(() => { if (window.checksReady) { clearInterval(t); r(true); } }, 10); })');
  return page;
}
function noProblems(name, page) {
  report(`${name}: no uncaught exception or console error`,
         { ok: page.problems.length === 0, detail: page.problems.slice(0, 3).join(' | ') });
}

try {
  const names = readdirSync(conformance).filter(f => f.endsWith('.mvr')).map(f => f.slice(0, -4)).sort();

  // The WebAssembly decoder, read back from the worker.
  {
    const page = await testPage();
    for (const name of names) {
      const tracks = existsSync(join(conformance, `${name}.track0.pcm`)) ? [0] : [];
      const r = await page.evaluate(`checks.workerDecode('/data/${name}', ${JSON.stringify(tracks)})`);
      report(`worker decodes ${name} byte for byte`, r);
    }
    report('worker decodes both tracks of a two-track file byte for byte',
           await page.evaluate(`checks.workerDecode('/extra/two_tracks', [0, 1])`));
    noProblems('worker decoding', page);
    await page.close();
  }

  // The element's canvas, without Web Audio (the frame period paces it).
  {
    const page = await testPage('?nosound');
    const runs = names.map((name, i) => page.evaluate(`checks.canvasPlayback('/data/${name}', ${i % 2 === 1})`)
      .then(r => report(`canvas shows every frame of ${name} (${i % 2 === 1 ? 'ArrayBuffer' : 'URL'}, no sound)`, r)));
    await Promise.all(runs);
    noProblems('canvas playback', page);
    await page.close();
  }

  // The demo clip with its sound, in real time.
  {
    const page = await testPage();
    const run = await page.evaluate(`checks.playWithSound('/extra/demo.mvr')`, 90000);
    const period = run.period;
    const shown = run.log.map(x => x.frame);
    const inOrder = shown.every((f, i) => i === 0 || f === shown[i - 1] + 1);
    report('demo clip: every frame shown once, in order',
           { ok: inOrder && shown[0] === 0 && shown.at(-1) === run.frameCount - 1,
             detail: `${shown.length} of ${run.frameCount} frames` + (inOrder ? '' : `: ${shown.join(',')}`) });
    const timed = run.log.filter(x => x.audio !== null);
    const worst = timed.reduce((w, x) => Math.max(w, Math.abs(x.audio - x.frame * period)), 0);
    report('demo clip: frames follow the audio clock within one frame period',
           { ok: timed.length >= run.frameCount - 2 && worst <= period,
             detail: `worst ${(worst * 1000).toFixed(1)} ms over ${timed.length} frames, period ${(period * 1000).toFixed(1)} ms` });
    const second = run.log.find(x => x.frame === 1), last = run.log.at(-1);
    const span = second && last ? (last.time - second.time) / 1000 : 0;
    const want = (run.frameCount - 2) * period;
    report('demo clip: plays in real time',
           { ok: Math.abs(span - want) <= period,
             detail: `frames 1 to ${run.frameCount - 1} took ${span.toFixed(3)} s for ${want.toFixed(3)} s` });
    report('demo clip: ended fires once', { ok: run.ended === 1 && run.paused, detail: `${run.ended} times` });

    let screenshotFrame = run.frameCount - 1;
    const seeks = [30, 5, run.frameCount - 1, 0, 17];
    const first = await page.evaluate(`checks.seekTo(${seeks[0]}, '/extra/demo.frames')`);
    if (first.unsupported) {
      report('demo clip: a seek shows the frame sequential decoding gives',
             { skip: true, detail: `MovraSeek is not implemented in this build (${first.detail})` });
    } else {
      const results = [first];
      for (const f of seeks.slice(1)) results.push(await page.evaluate(`checks.seekTo(${f}, '/extra/demo.frames')`));
      const bad = results.map((r, i) => (r.ok ? '' : `frame ${seeks[i]}: ${r.detail}`)).filter(Boolean);
      report('demo clip: a seek shows the frame sequential decoding gives',
             { ok: bad.length === 0, detail: bad.join('; ') || `frames ${seeks.join(', ')}` });
      const after = await page.evaluate(`checks.seekWhilePlaying(20, 1500)`);
      const timedAfter = after.log.filter(x => x.audio !== null);
      const worstAfter = timedAfter.reduce((w, x) => Math.max(w, Math.abs(x.audio - (x.frame - 20) * after.period)), 0);
      report('demo clip: after a seek while playing, frames follow the audio clock within one frame period',
             { ok: timedAfter.length >= 15 && after.log[0].frame === 20 && worstAfter <= after.period,
               detail: `worst ${(worstAfter * 1000).toFixed(1)} ms over ${timedAfter.length} frames from frame ${after.log[0].frame}` });
      results.push(await page.evaluate(`checks.seekTo(${seeks.at(-1)}, '/extra/demo.frames')`));
      screenshotFrame = seeks.at(-1);
    }
    const box = await page.evaluate('checks.canvasBox()');
    const shot = await page.screenshot({ x: box.x, y: box.y, width: box.canvasWidth, height: box.canvasHeight });
    const wantShot = await page.evaluate(`checks.expectedFrame('/extra/demo.frames', ${screenshotFrame})`);
    let diff = 0;
    for (let i = 0; i < wantShot.length; i++) if (shot.rgba[i] !== wantShot[i]) diff++;
    report(`screenshot of the page shows frame ${screenshotFrame}`,
           { ok: box.width === box.canvasWidth && diff === 0 && shot.width === box.canvasWidth,
             detail: `${diff} differing bytes; canvas ${box.width} x ${box.height} CSS px for ${box.canvasWidth} x ${box.canvasHeight}` });
    const two = await page.evaluate(`checks.tracksPlayed('/extra/two_tracks.mvr')`);
    report('both tracks of a two-track file play, each at its own rate',
           { ok: two.tracks.length === 2 && two.tracks.every(t => t.played) &&
                 two.tracks[0].rate === 22050 && two.tracks[1].rate === 11025, detail: JSON.stringify(two.tracks) });
    const low = await page.evaluate(`checks.playWithSound('/extra/low_rate.mvr', 'low')`, 60000);
    const lowTimed = low.log.filter(x => x.audio !== null);
    const lowWorst = lowTimed.reduce((w, x) => Math.max(w, Math.abs(x.audio - x.frame * low.period)), 0);
    report('a 2000 Hz track plays (stepped to the browser\'s rate), frames within one period of it',
           { ok: low.rates.length === 1 && lowTimed.length >= low.frameCount - 2 && lowWorst <= low.period && low.ended === 1,
             detail: `context at ${low.rates[0]} Hz, worst ${(lowWorst * 1000).toFixed(1)} ms over ${lowTimed.length} frames` });
    noProblems('demo playback', page);
    await page.close();
  }

  // Files that do not play.
  {
    const page = await testPage();
    const cases = [
      ['malformed', 'malformed.mvr', `Cannot play malformed.mvr: ${toolsReason(join(extra, 'malformed.mvr'))}`],
      ['non-Movra', 'not-movra.mvr', `Cannot play not-movra.mvr: ${toolsReason(join(extra, 'not-movra.mvr'))}`],
      ['truncated', 'truncated.mvr', 'Cannot play truncated.mvr: truncated'],
      ['missing', 'missing.mvr', 'Cannot play missing.mvr: HTTP 404'],
    ];
    for (const [what, file, want] of cases) {
      const r = await page.evaluate(`checks.refusal('/extra/${file}')`);
      const ok = r.ok && r.message.startsWith(want) && r.errorMessage === r.message;
      report(`${what} file: message and error event`, { ok, detail: r.detail || `"${r.message}"` });
    }
    noProblems('refused files', page);
    await page.close();
  }

  // The page: a file named with ?src=, and one chosen with the file picker.
  {
    const page = await browser.open(`${server.origin}/web/index.html?src=/data/ring_raw8.mvr`);
    const shown = () => page.evaluate(`new Promise(r => { const t = setInterval(() => { const p = document.getElementById('player');
      if (p.videoWidth > 0 && p.frameLog.length > 0) { clearInterval(t); r(p.videoWidth + ' x ' + p.videoHeight); } }, 20); })`, 10000);
    const ring = JSON.parse(readFileSync(join(conformance, 'ring_raw8.json'), 'utf8'));
    const size = await shown();
    report('page: ?src= loads the file', { ok: size === `${ring.width} x ${ring.shown_height}`, detail: size });
    await page.send('DOM.enable');
    const { root } = await page.send('DOM.getDocument');
    const { nodeId } = await page.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#picker' });
    await page.send('DOM.setFileInputFiles', { nodeId, files: [join(conformance, 'doubled_96x64.mvr')] });
    const picked = await page.evaluate(`new Promise(r => { const t = setInterval(() => { const p = document.getElementById('player');
      if (p.videoWidth === 96 && p.frameLog.length > 0) { clearInterval(t); r(p.videoWidth + ' x ' + p.videoHeight); } }, 20); })`, 10000);
    report('page: the file picker loads the chosen file', { ok: picked === '96 x 128', detail: picked });
    const data = { items: [], files: [join(conformance, 'tiny_8x8.mvr')], dragOperationsMask: 1 };
    for (const type of ['dragEnter', 'dragOver', 'drop'])
      await page.send('Input.dispatchDragEvent', { type, x: 300, y: 300, data });
    const dropped = await page.evaluate(`new Promise(r => { const t = setInterval(() => { const p = document.getElementById('player');
      if (p.videoWidth === 8 && p.frameLog.length > 0) { clearInterval(t); r(p.videoWidth + ' x ' + p.videoHeight); } }, 20); })`, 10000);
    report('page: a file dropped on it loads', { ok: dropped === '8 x 8', detail: dropped });
    noProblems('page', page);
    await page.close();
  }

  // The controls, in a browser with its usual autoplay rules.
  {
    const strict = await startBrowser();
    try {
      const page = await strict.open(`${server.origin}/tests/test.html`);
      await page.evaluate('new Promise(r => { const t = setInterval(() => { if (window.checksReady) { clearInterval(t); r(true); } }, 10); })');
      const wait = (ms) => new Promise(r => setTimeout(r, ms));
      const st = (id = 'c') => page.evaluate(`checks.state('${id}')`);
      const click = async (selector, id = 'c') => {
        const at = await page.evaluate(`checks.centreOf('${id}', '${selector}')`);
        for (const type of ['mousePressed', 'mouseReleased'])
          await page.send('Input.dispatchMouseEvent', { type, x: at.x, y: at.y, button: 'left', clickCount: 1 });
      };
      const key = async (key, code) => {
        await page.send('Input.dispatchKeyEvent', { type: 'keyDown', key, code, text: key.length === 1 ? key : undefined });
        await page.send('Input.dispatchKeyEvent', { type: 'keyUp', key, code });
      };
      // The player's state ms after a key.
      const press = async (name, code, ms, id = 'c') => { await key(name, code); await wait(ms); return st(id); };

      const muted = await page.evaluate(`checks.placePlayer('m', '/extra/demo.mvr', { autoplay: '', muted: '' })`);
      await wait(500);
      const mutedLater = await st('m');
      report('autoplay, muted, without a gesture: plays',
             { ok: !mutedLater.paused && mutedLater.frame > muted.frame, detail: `frame ${muted.frame} then ${mutedLater.frame}` });

      const before = await page.evaluate(`checks.placePlayer('c', '/extra/demo.mvr', { autoplay: '' })`);
      report('autoplay without a gesture: the play button waits',
             { ok: before.paused && before.playButtonShown && before.frame === 0, detail: JSON.stringify(before) });
      await page.evaluate(`document.getElementById('m').focus()`);
      const unmuted = await press('m', 'KeyM', 600, 'm');
      report('unmuting with a key (a gesture) starts the sound where the pictures are',
             { ok: !unmuted.muted && unmuted.sound && !unmuted.paused && unmuted.frame > mutedLater.frame,
               detail: `frame ${mutedLater.frame} then ${unmuted.frame}, sound ${unmuted.sound}` });
      await page.evaluate(`document.getElementById('m').remove()`);
      await click('.big');
      await wait(700);
      const playing = await st();
      report('a click on the play button plays',
             { ok: !playing.paused && !playing.playButtonShown && playing.frame > 3 && playing.events.includes('play'),
               detail: `frame ${playing.frame}` });
      const paused = await press(' ', 'Space', 150);
      await wait(500);
      const stillPaused = await st();
      report('Space pauses: the picture stays',
             { ok: paused.paused && stillPaused.frame === paused.frame && paused.events.at(-1) === 'pause',
               detail: `frame ${paused.frame} then ${stillPaused.frame}` });
      const resumed = await press(' ', 'Space', 400);
      report('Space plays on from the same frame',
             { ok: !resumed.paused && resumed.frames.includes(paused.frame + 1) && resumed.frame > paused.frame,
               detail: `frame ${paused.frame} then ${resumed.frame}` });
      const m1 = await press('m', 'KeyM', 50);
      const m2 = await press('m', 'KeyM', 50);
      report('m mutes and unmutes', { ok: m1.muted && !m2.muted && !m2.paused, detail: `${m1.muted}, ${m2.muted}` });
      const gains = await page.evaluate(`(() => { const p = document.getElementById('c'); const g = () => p._audio.map(a => a.gain.gain.value);
        p.volume = 0.25; const quarter = g(); p.muted = true; const muted = g(); p.muted = false;
        return { quarter, muted, bar: p.shadowRoot.querySelector('.volume').value, changes: p.events.filter(e => e === 'volumechange').length }; })()`);
      report('volume and mute set the gain of every track; volumechange fires',
             { ok: gains.quarter.length === 1 && gains.quarter[0] === 0.25 && gains.muted[0] === 0 && gains.bar === '0.25' &&
                   gains.changes >= 5, detail: JSON.stringify(gains) });
      const pausedAgain = await press(' ', 'Space', 150);
      const full = await press('f', 'KeyF', 300);
      const windowed = await press('f', 'KeyF', 300);
      report('f enters and leaves full screen', { ok: full.fullScreen && !windowed.fullScreen,
                                                  detail: `${full.fullScreen}, ${windowed.fullScreen}` });
      const right = await press('ArrowRight', 'ArrowRight', 200);
      const left = await press('ArrowLeft', 'ArrowLeft', 200);
      report('Right and Left step one second forward and back while paused',
             { ok: right.frame === Math.min(pausedAgain.frame + 15, right.frameCount - 1) && left.frame === Math.max(right.frame - 15, 0) && left.paused,
               detail: `frame ${pausedAgain.frame}, then ${right.frame}, then ${left.frame}` });
      await key(' ', 'Space');
      await click('.loop');
      const looped = await st();
      const span = looped.duration * 1000 + 1500;
      await wait(span);
      const after = await st();
      const wrapped = after.frames.some((f, i) => i > 0 && f < after.frames[i - 1]);
      report('loop: playing goes on past the end, no ended',
             { ok: looped.loop && wrapped && !after.events.includes('ended') && !after.paused,
               detail: `${after.frames.length} frames shown` });
      await click('.play');
      await wait(100);
      const stopped = await st();
      report('the play button pauses', { ok: stopped.paused, detail: '' });
      await page.evaluate(`(() => { const p = document.getElementById('c'); p.play(); p.pause(); })()`);
      await wait(500);
      const raced = await st();
      report('pause() right after play() stays paused', { ok: raced.paused && raced.frame === stopped.frame,
                                                          detail: `frame ${stopped.frame} then ${raced.frame}` });
      noProblems('controls', page);
      await page.close();
    } finally {
      await strict.close();
    }
  }
} catch (e) {
  report('web tests', { ok: false, detail: e.stack || String(e) });
} finally {
  await browser.close();
  await server.close();
  rmSync(extra, { recursive: true, force: true });
}
console.log(failures === 0 ? 'web tests: all passed' : `web tests: ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
