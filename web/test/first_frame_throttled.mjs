// Time to the first frame over a throttled link (not part of the test run):
//   node first_frame_throttled.mjs --server build/server/gomoku-server --web-root build-web/web [--mbit 20] [--rtt 40]
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith('--') ? [...acc, [a.slice(2), all[i + 1]]] : acc), []));
const mbit = Number(args.mbit || 20), rtt = Number(args.rtt || 40);
const server = spawn(args.server, ['--port', '0', '--web-root', args['web-root']], { stdio: ['ignore', 'pipe', 'ignore'] });
const port = await new Promise((resolve) => {
  let out = '';
  server.stdout.on('data', (d) => { out += d; const m = /listening on [^:\s]+:(\d+)/.exec(out); if (m) resolve(Number(m[1])); });
});
const dir = mkdtempSync(join(tmpdir(), 'gomoku-chromium-'));
const flags = ['--headless', '--disable-gpu', '--no-first-run'];
if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: false, args: flags, userDataDir: dir });
try {
  const page = await browser.newPage();
  const cdp = await page.createCDPSession();
  await cdp.send('Network.enable');
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
  await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: rtt,
    downloadThroughput: (mbit * 1e6) / 8, uploadThroughput: (mbit * 1e6) / 8 });
  await page.goto(`http://127.0.0.1:${port}/`);
  const end = Date.now() + 120000;
  let ms;
  while (!(ms = await page.evaluate(() => window.gomokuFirstFrameMs)) && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
  let fontsAt;
  while (Date.now() < end && !(fontsAt = await page.evaluate(() =>
    window.Module && Module.gomokuFallbackFonts && Module.gomokuFallbackFonts.pending === 0 && performance.now())))
    await new Promise((r) => setTimeout(r, 50));
  console.log(`${mbit} Mbit/s, ${rtt} ms: first frame ${ms ? ms.toFixed(0) : '-'} ms, fallback fonts in ${fontsAt ? fontsAt.toFixed(0) : '-'} ms`);
} finally {
  await browser.close();
  server.kill('SIGTERM');
  rmSync(dir, { recursive: true, force: true });
}
