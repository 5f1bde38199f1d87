// The browser build as a player meets it: the system Chromium, headless,
// driven over the DevTools protocol (puppeteer-core, no browser of its own),
// loads the page from a real gomoku-server on a loopback port and plays
// through real taps, clicks and key presses on the canvas.
//
//   node browser_test.mjs --server build/server/gomoku-server --bot build/server/gomoku-bot
//        --web-root build-web/web [--shots docs]
//
// What the game shows is read through the page's gomoku_probe() (see
// src/app/web_probe.cpp); it never acts, so every step goes through the
// browser's own input events.
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { readFileSync } from 'node:fs';
import puppeteer from 'puppeteer-core';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith('--') ? [...acc, [a.slice(2), all[i + 1]]] : acc), []));
for (const need of ['server', 'bot', 'web-root'])
  if (!args[need]) { console.error(`browser test: --${need} is missing`); process.exit(2); }

const MENU = (p) => 'MenuCanvas/' + p;
const TAP_TO_PLAY = MENU('SplashPanel/TapToPlayButton');
const LOGIN_NAME = MENU('LoginPanel/LoginWindow/InputUserName');
const LOGIN_OK = MENU('LoginPanel/LoginWindow/CreateButton');
const PROFILE = MENU('MainMenuPanel/Profile/UserName');
const PIECES = 'GameCanvas/Board/Pieces';
const OVERLAY = 'GameCanvas/TapToStart';
const MY_TURN = 'GameCanvas/PlayerTurn01';
const ERROR_FADE = 'UIConnectionErrorDialog/FadeBackground';
const ERROR_MESSAGE = 'UIConnectionErrorDialog/ErrorDialog/Message';

// Menu screens (SCREEN_NAME) and scenes, as the probe reports them.
const SCREEN = { LOGIN: 1, MAIN: 2, MP_MAIN: 3, MP_CREATE: 4, MP_WAITING: 6, SINGLE: 7 };

let failures = 0;
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures++;
  return ok;
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- processes

function startServer(extra = []) {
  return new Promise((resolve, reject) => {
    const child = spawn(args.server, ['--port', '0', '--web-root', args['web-root'], '--ai-delay-ms', '0',
      '--ai-budget-ms', '40', ...extra], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on [^:\s]+:(\d+)/.exec(out);
      if (m) resolve({ child, port: Number(m[1]) });
    });
    child.stderr.on('data', (d) => { child.log = (child.log || '') + d; });
    child.on('exit', (code) => reject(new Error(`gomoku-server ended with ${code}: ${child.log || ''}`)));
    setTimeout(() => reject(new Error('gomoku-server did not start')), 10000);
  });
}

function stopProcess(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once('exit', () => resolve());
    child.kill('SIGTERM');
    setTimeout(() => child.kill('SIGKILL'), 3000);
  });
}

// ---- the page

async function probe(page, path) {
  return page.evaluate((p) => {
    if (!window.Module || !Module.ccall || !Module.calledRun) return { found: false };
    return JSON.parse(Module.ccall('gomoku_probe', 'string', ['string'], [p]));
  }, path);
}

async function waitFor(page, what, test, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const ok = await test();
    if (ok) return ok;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

const tappable = (page, path, timeoutMs) =>
  waitFor(page, `${path} to be tappable`, async () => { const p = await probe(page, path); return p.tappable && p; }, timeoutMs);
const active = (page, path, timeoutMs) =>
  waitFor(page, `${path} to show`, async () => { const p = await probe(page, path); return p.active && p; }, timeoutMs);

// A touch on phones, a mouse click elsewhere: the game must take both as a tap.
async function tap(page, path, how = 'mouse') {
  const p = await tappable(page, path);
  if (how === 'touch') await page.touchscreen.tap(p.x, p.y);
  else await page.mouse.click(p.x, p.y);
}

// Taps a text field and waits for it to take the keyboard, then types as a
// player does (a field takes keys once it has focus, a frame after the tap).
async function typeInto(page, path, text, how = 'mouse') {
  await tap(page, path, how);
  await waitFor(page, `${path} to take the keyboard`, async () => (await probe(page, path)).focused);
  // After a touch the page's hidden field takes the focus, so a phone shows
  // its keyboard; the keys then reach the game through that field.
  if (how === 'touch')
    await waitFor(page, 'the on-screen keyboard field', () => page.evaluate(() => document.activeElement.id === 'keys'));
  await page.keyboard.type(text, { delay: 15 });
  await waitFor(page, `"${text}" in ${path}`, async () => (await probe(page, path)).text === text);
}

// Taps a menu button and waits until `screen` has finished showing.
async function go(page, path, screen, how = 'mouse') {
  await tap(page, path, how);
  await waitFor(page, `menu screen ${screen} after ${path}`, async () => (await probe(page, 'MenuCanvas')).screen === screen);
}

async function openGame(browser, port, width, height) {
  const context = await browser.createBrowserContext();  // its own storage, as another player
  const page = await context.newPage();
  page.on('pageerror', (e) => console.log('page error:', e.message));
  page.on('console', (m) => { if (m.type() === 'error') console.log('page:', m.text()); });
  // When each fallback font was asked for, to see they come after the first frame.
  page.fontRequests = [];
  page.tuneRequests = [];
  page.on('request', (r) => {
    const path = new URL(r.url()).pathname;
    if (path.startsWith('/fonts/')) page.fontRequests.push({ url: r.url(), at: Date.now() });
    if (path.startsWith('/sounds/')) page.tuneRequests.push({ url: r.url(), at: Date.now() });
  });
  await page.setViewport({ width, height, deviceScaleFactor: 1, hasTouch: true, isMobile: false });
  const started = Date.now();
  await page.goto(`http://127.0.0.1:${port}/`, { waitUntil: 'load' });
  const firstFrame = await waitFor(page, 'the first frame', () => page.evaluate(() => window.gomokuFirstFrameMs), 20000);
  return { page, context, firstFrameMs: firstFrame, wallMs: Date.now() - started, firstFrameAt: Date.now() };
}

async function logIn(page, name, how) {
  await go(page, TAP_TO_PLAY, SCREEN.LOGIN, how);
  await typeInto(page, LOGIN_NAME, name, how);
  if (how === 'touch') {
    // A Backspace from the phone's keyboard: the last letter goes, then back.
    await page.keyboard.press('Backspace');
    await waitFor(page, 'the Backspace', async () => (await probe(page, LOGIN_NAME)).text === name.slice(0, -1));
    await page.keyboard.type(name.slice(-1));
    await waitFor(page, 'the retyped letter', async () => (await probe(page, LOGIN_NAME)).text === name);
    check(true, 'typed through the on-screen keyboard field, Backspace included');
  }
  await go(page, LOGIN_OK, SCREEN.MAIN, how);
  check((await probe(page, PROFILE)).text === `Playing as ${name}`, `the menu greets "Playing as ${name}"`);
}

const pieceCount = async (page) => (await probe(page, PIECES)).children ?? -1;

// A free cell near the middle that is tappable now; the number of pieces
// before it, or -1 when no cell took it.
async function placePiece(page, how) {
  for (const [r, c] of [[4, 4], [5, 5], [4, 5], [5, 4], [3, 3], [6, 6], [3, 6], [6, 3], [2, 2], [7, 7]]) {
    const cell = `Cell_${r}_${c}`;
    const before = await pieceCount(page);
    const p = await probe(page, cell);
    if (!p.tappable) continue;
    if (how === 'touch') await page.touchscreen.tap(p.x, p.y); else await page.mouse.click(p.x, p.y);
    try {
      await waitFor(page, 'the piece', async () => (await pieceCount(page)) > before, 3000);
      return before;
    } catch { /* taken: try the next cell */ }
  }
  return -1;
}

async function canvasSize(page) {
  return page.evaluate(() => ({ w: Module.canvas.width, h: Module.canvas.height,
    cssW: Module.canvas.clientWidth, cssH: Module.canvas.clientHeight }));
}

// ---- the run

const userDataDir = mkdtempSync(join(tmpdir(), 'gomoku-chromium-'));
const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'];
// Chromium's sandbox cannot start as root; anyone else keeps it.
if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');

let server, bot, browser;
try {
  server = await startServer();
  browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: false, args: flags, userDataDir,
    protocolTimeout: 60000 });

  // Sizes of what a player downloads before the first frame, and after it.
  for (const f of ['gomoku.wasm', 'gomoku.data', 'gomoku.js']) {
    const bytes = readFileSync(join(args['web-root'], f));
    console.log(`size ${f}: ${bytes.length} bytes, ${gzipSync(bytes, { level: 9 }).length} gzipped`);
  }
  const lateFonts = readdirSync(join(args['web-root'], 'fonts')).filter((f) => f.endsWith('.ttf'));
  let late = 0, lateGz = 0;
  for (const f of lateFonts) {
    const bytes = readFileSync(join(args['web-root'], 'fonts', f));
    late += bytes.length;
    lateGz += gzipSync(bytes, { level: 9 }).length;
  }
  console.log(`size fonts/ (${lateFonts.length} fallback fonts, fetched after the first frame): ${late} bytes, ${lateGz} gzipped`);
  check(lateFonts.length > 0, 'the fallback fonts are files beside the page, not in the data file');
  const lateTunes = readdirSync(join(args['web-root'], 'sounds')).filter((f) => f.endsWith('.wav'));
  const tuneBytes = lateTunes.reduce((n, f) => n + readFileSync(join(args['web-root'], 'sounds', f)).length, 0);
  console.log(`size sounds/ (${lateTunes.length} tunes, fetched after the first frame): ${tuneBytes} bytes`);
  check(lateTunes.length === 3, 'the three tunes are files beside the page, not in the data file');

  // ---- single player, portrait, by touch
  const one = await openGame(browser, server.port, 540, 960);
  console.log(`first frame after ${one.firstFrameMs.toFixed(0)} ms (page load to frame, performance.now)`);
  check(one.firstFrameMs < 2000, 'the first frame comes within 2 s on loopback');
  const page = one.page;
  check(!!(await active(page, TAP_TO_PLAY)), 'the splash shows');
  // The fallback fonts come after the first frame, and the game takes them all.
  const fonts = await waitFor(page, 'the fallback fonts', () => page.evaluate(() =>
    window.Module && Module.gomokuFallbackFonts && Module.gomokuFallbackFonts.pending === 0 && Module.gomokuFallbackFonts),
  20000);
  check(fonts.loaded === lateFonts.length && fonts.failed === 0,
    `the game loaded ${fonts.loaded} of ${lateFonts.length} fallback fonts (${fonts.failed} failed)`);
  check(page.fontRequests.length === lateFonts.length && page.fontRequests.every((r) => r.at >= one.firstFrameAt - 100),
    `each was asked for once, after the first frame (${page.fontRequests.length} requests)`);
  // So is the music, and it starts with the first tune that arrives (music is on by default).
  const music = await waitFor(page, 'the music', () => page.evaluate(() =>
    window.Module && Module.gomokuMusic && Module.gomokuMusic.pending === 0 && Module.gomokuMusic), 20000);
  check(music.loaded === 3 && music.failed === 0, `the game loaded ${music.loaded} of 3 tunes (${music.failed} failed)`);
  check(page.tuneRequests.length === 3 && page.tuneRequests.every((r) => r.at >= one.firstFrameAt - 100),
    `each tune was asked for once, after the first frame (${page.tuneRequests.length} requests)`);
  // Text drawn at the first frame (the title) is drawn again once they are there.
  check(!!(await waitFor(page, 'the splash text drawn again', async () => (await probe(page, MENU('SplashPanel'))).drawnWithAllFonts,
    5000).catch(() => false)), 'the splash text drawn before the fonts came is drawn again with them');
  await logIn(page, 'Webby', 'touch');
  // The menu starts the music, from the tunes that came after the first frame.
  check(!!(await waitFor(page, 'the music playing', () => page.evaluate(() =>
    Module.ccall('gomoku_music_playing', 'number', [], []) === 1), 5000).catch(() => false)),
  'the music plays in the menu');
  await go(page, MENU('MainMenuPanel/SinglePlayerButton'), SCREEN.SINGLE, 'touch');
  await tap(page, MENU('SinglePlayerPanel/StartButton'), 'touch');
  await tap(page, OVERLAY, 'touch');
  await active(page, MY_TURN, 10000);
  const placed = await placePiece(page, 'touch');
  check(placed >= 0, 'a tapped cell takes the piece');
  await waitFor(page, "the computer's answer", async () => (await pieceCount(page)) >= placed + 2, 10000);
  check(true, `the computer answered (${await pieceCount(page)} pieces on the board)`);
  await sleep(400);  // the piece's grow-in
  if (args.shots) await page.screenshot({ path: join(args.shots, 'web-540x960.png') });

  // ---- the window turns to landscape, then a denser screen
  await page.setViewport({ width: 1280, height: 720, deviceScaleFactor: 1, hasTouch: true });
  await waitFor(page, 'the canvas to follow the window', async () => {
    const s = await canvasSize(page);
    return s.w === 1280 && s.h === 720;
  });
  check(true, 'the canvas follows a resize to 1280 x 720');
  await sleep(300);
  if (args.shots) await page.screenshot({ path: join(args.shots, 'web-1280x720.png') });
  await page.setViewport({ width: 640, height: 360, deviceScaleFactor: 2, hasTouch: true });
  await waitFor(page, 'the canvas to follow the pixel ratio', async () => {
    const s = await canvasSize(page);
    return s.w === 1280 && s.h === 720 && s.cssW === 640;
  });
  check(true, 'the canvas has 2 pixels per CSS pixel at device pixel ratio 2');
  // A tap still lands where it is aimed after both changes.
  check((await placePiece(page, 'mouse')) >= 0, 'a clicked cell takes the piece at ratio 2');
  await page.setViewport({ width: 540, height: 960, deviceScaleFactor: 1, hasTouch: true });

  // ---- the stored name survives a reload (browser storage)
  await page.reload({ waitUntil: 'load' });
  await waitFor(page, 'the first frame after the reload', () => page.evaluate(() => window.gomokuFirstFrameMs), 20000);
  await go(page, TAP_TO_PLAY, SCREEN.MAIN, 'mouse');
  check((await probe(page, PROFILE)).text === 'Playing as Webby', 'the reloaded page greets the stored player');
  check(!(await probe(page, MENU('LoginPanel'))).active, 'after a reload the stored player skips the login');

  // ---- a damaged preference file in browser storage: set aside, defaults used
  const PREFS_DIR = '/home/web_user/.config/gomoku';
  await page.evaluate((dir) => new Promise((resolve, reject) => {
    Module.FS.writeFile(dir + '/prefs.json', '{"version": 1, "entries": {"user');
    Module.FS.syncfs(false, (err) => (err ? reject(err) : resolve()));
  }), PREFS_DIR);
  await page.reload({ waitUntil: 'load' });
  await waitFor(page, 'the first frame after the damage', () => page.evaluate(() => window.gomokuFirstFrameMs), 20000);
  await go(page, TAP_TO_PLAY, SCREEN.LOGIN, 'mouse');
  check(true, 'with the stored file damaged the game asks for the name again (defaults)');
  const kept = await page.evaluate((dir) => Module.FS.readdir(dir), PREFS_DIR);
  check(kept.some((f) => f.startsWith('prefs.json.corrupt-')), `the damaged file is set aside (${kept.filter((f) => f[0] !== '.').join(', ')})`);
  await typeInto(page, LOGIN_NAME, 'Webby');
  await go(page, LOGIN_OK, SCREEN.MAIN);

  // ---- multiplayer on a second page against the desktop bot
  const two = await openGame(browser, server.port, 540, 960);
  const p2 = two.page;
  await logIn(p2, 'Alice', 'mouse');
  await go(p2, MENU('MainMenuPanel/MultiPlayerButton'), SCREEN.MP_MAIN);
  await go(p2, MENU('MpMainMenuPanel/Window/CreateRoomButton'), SCREEN.MP_CREATE);
  await typeInto(p2, MENU('MpCreateRoomPanel/Window/InputRoomName'), 'Browser duel');
  await go(p2, MENU('MpCreateRoomPanel/CreateButton'), SCREEN.MP_WAITING);
  await waitFor(p2, 'the waiting room', async () =>
    (await probe(p2, MENU('MpWaitingRoomPanel/ListPlayers/PlayerSlot1/Name'))).text === 'Alice');
  // A name in Chinese with an emoji: drawn by the fonts that came late.
  const BOT_NAME = 'Robo \u673A\u5668\u4EBA \u{1F916}';
  bot = spawn(args.bot, ['--url', `ws://127.0.0.1:${server.port}`, '--room-name', 'Browser duel', '--level', '0',
    '--name', BOT_NAME, '--country', 'de', '--wait', '30'], { stdio: ['ignore', 'pipe', 'pipe'] });
  bot.log = '';
  bot.stdout.on('data', (d) => { bot.log += d; });
  bot.stderr.on('data', (d) => { bot.log += d; });
  await tappable(p2, OVERLAY, 20000);
  const botName = await probe(p2, 'GameCanvas/Player02/Name');
  check(botName.text === BOT_NAME, `the bot sits down as "${botName.text}"`);
  await waitFor(p2, 'the fallback fonts on the second page', () => p2.evaluate(() =>
    Module.gomokuFallbackFonts && Module.gomokuFallbackFonts.pending === 0), 20000);
  const drawn = await waitFor(p2, "the bot's name drawn with every font", async () => {
    const p = await probe(p2, 'GameCanvas/Player02/Name');
    return p.drawnWithAllFonts && p;
  }, 5000).catch(() => probe(p2, 'GameCanvas/Player02/Name'));
  check(drawn.missingGlyphs === 0 && drawn.drawnWithAllFonts,
    `its Chinese and emoji are drawn in real glyphs (${drawn.missingGlyphs} boxes, drawn with all fonts: ${drawn.drawnWithAllFonts})`);
  if (args.shots) await p2.screenshot({ path: join(args.shots, 'web-late-fonts.png') });
  await tap(p2, OVERLAY);
  await active(p2, MY_TURN, 10000);
  const asked = Date.now();
  const mine = await placePiece(p2, 'mouse');
  check(mine >= 0, 'a multiplayer move is placed');
  await waitFor(p2, "the bot's answer", async () => (await pieceCount(p2)) >= mine + 2, 15000);
  check(true, `the bot's answer arrives over the browser's WebSocket (${Date.now() - asked} ms)`);
  await stopProcess(bot);

  // ---- the server goes away under the pages
  await stopProcess(server.child);
  const shown = await waitFor(page, 'the connection-error dialog', async () => (await probe(page, ERROR_FADE)).active,
    20000).catch(() => false);
  check(!!shown, 'with the server gone the connection-error dialog shows');
  const text = (await probe(page, ERROR_MESSAGE)).text;
  check(/connect/i.test(text), `it says so: "${text}"`);
  if (args.shots) await page.screenshot({ path: join(args.shots, 'web-connection-error.png') });
} catch (e) {
  check(false, e.stack || String(e));
  if (bot) console.log('---- bot output\n' + bot.log);
  if (args.shots && browser) {
    const pages = await browser.pages().catch(() => []);
    for (const [i, p] of (await Promise.all((browser.browserContexts()).map((c) => c.pages()))).flat().entries())
      await p.screenshot({ path: join(args.shots, `failure-${i}.png`) }).catch(() => {});
  }
} finally {
  if (browser) await browser.close().catch(() => {});
  if (bot) await stopProcess(bot);
  if (server) await stopProcess(server.child);
  rmSync(userDataDir, { recursive: true, force: true });
}
console.log(failures ? `browser test: ${failures} failed` : 'browser test: all passed');
process.exit(failures ? 1 : 0);
