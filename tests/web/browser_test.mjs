// The web room in a real browser: headless Chromium reads issue nine
// through a gateway on a loopback port, as a reader would.
//
//   node --test tests/web/browser_test.mjs      (ctest -R web.browser)
// KEL_WEB_SHOTS=DIR also saves the screenshots (the README's) there.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import * as R from './room.mjs';

const shots = process.env.KEL_WEB_SHOTS;
const browserPath = R.findBrowser();
if (!browserPath) {
  console.log('web.browser: no headless Chromium installed (./test installs chromium-headless-shell): failing');
  process.exit(1);
}

const farewell = 'KELMARITH Magazine · Blowing you past the future, into cyberspace!';
const menu = ['About this issue!', 'Submission Information', 'Sites and Members', 'Hello ∙ Goodbye', 'Last Remarks'];
const firstTitle = (() => {
  const dir = path.join(R.top, 'issue/articles');
  const file = fs.readdirSync(dir).find((f) => f.startsWith('01-'));
  return /Title:\s*(.*)/.exec(fs.readFileSync(path.join(dir, file), 'utf8'))[1].trim();
})();

let gateway, browser;
before(async () => {
  gateway = await R.Gateway.start();
  browser = await R.launchBrowser();
});
after(async () => {
  await browser?.close();
  const end = await gateway?.stop();
  assert.equal(end?.code, 0, `the gateway's exit: ${JSON.stringify(end)}\n${gateway?.log}`);
});

async function open(options = {}, from = gateway) {
  const context = await browser.newContext({ viewport: { width: 800, height: 500 }, ...options });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.errors = errors;
  await page.goto(`${from.url}/?font=16`);
  await R.waitForText(page, 'Can you support');
  return page;
}

// Entry `n` (1-5) of the main menu is the highlighted one: white on light grey,
// the others black on light grey.
async function highlighted(page) {
  const marks = [];
  for (const label of menu) {
    const at = await R.find(page, label);
    if (!at) return 0;
    marks.push(await R.cellColours(page, at.x, at.y));
  }
  const lit = marks.findIndex((c) => c.fg === '#ffffff' && c.bg === '#aaaaaa');
  const rest = marks.every((c, i) => i === lit || (c.fg === '#000000' && c.bg === '#aaaaaa'));
  return lit >= 0 && rest ? lit + 1 : 0;
}

async function screenBox(page) {
  const g = await R.geometry(page);
  return { x: g.left, y: g.top, width: g.width, height: g.height };
}

async function gone(what, within = 2000) {
  const start = Date.now();
  await R.waitFor(what, async () => R.descendants(gateway.pid).length === 0, within, 20)
    .catch(() => { throw new Error(`${what}: left ${JSON.stringify(R.descendants(gateway.pid))}`); });
  return Date.now() - start;
}

test('a reader goes through the issue: dialogue, picture, menu, article, resize, farewell', async () => {
  const page = await open();
  assert.equal(await page.evaluate(() => window.kelRoom.renderer), 'webgl', 'block glyphs drawn by the terminal');
  await R.sizeTo(page, 80, 25);
  const size = await R.geometry(page);
  await page.keyboard.press('y');
  await R.waitForText(page, 'Do you have a soundcard');
  await page.keyboard.press('n');

  // The opening picture: most of the screen lit, inside it and centred.
  const screen = { x: size.left, y: size.top, width: size.width, height: size.height };
  await R.waitFor('the opening picture', async () => (await R.litFraction(page, screen)) > 0.3, 15000, 100);
  const box = await R.litBox(page);
  assert.ok(box.left >= size.left && box.right <= size.left + size.width + 0.5, JSON.stringify({ box, size }));
  assert.ok(Math.abs(box.left - size.left - (size.left + size.width - box.right)) <= size.cellW + 1, 'centred');
  if (shots) await page.screenshot({ path: path.join(shots, 'web-picture.png'), clip: screen });

  await page.keyboard.press('Enter');
  await R.waitFor('the main menu', async () => (await highlighted(page)) === 1, 15000);
  if (shots) await page.screenshot({ path: path.join(shots, 'web-menu.png'), clip: screen });
  await page.keyboard.press('ArrowDown');
  await R.waitFor('entry 2 highlighted', async () => (await highlighted(page)) === 2, 5000);
  await page.keyboard.press('ArrowUp');
  await R.waitFor('entry 1 highlighted again', async () => (await highlighted(page)) === 1, 5000);

  await page.keyboard.press('Enter');
  const titleLine = `Title : ${firstTitle}`;
  await R.waitForText(page, titleLine);
  await R.waitForText(page, 'Esc Quits');
  const firstPage = await R.screenText(page);
  await page.keyboard.press('PageDown');
  await R.waitFor('the next page of the article', async () => {
    const now = await R.screenText(page);
    return now !== firstPage && now.includes(titleLine) ? now : null;
  }, 5000);

  // A larger window: the magazine is told the new size and draws its screen
  // centred in it.
  await R.sizeTo(page, 100, 40);
  await R.waitFor('the article redrawn, centred in 100x40', async () => {
    const at = await R.find(page, titleLine);
    const small = firstPage.split('\n').findIndex((r) => r.includes(titleLine));
    const x80 = firstPage.split('\n')[small]?.indexOf(titleLine);
    return at && at.x === x80 + 10 && at.y === small + 7;
  }, 5000);

  await page.keyboard.press('Escape');
  await R.waitFor('the main menu again', async () => (await highlighted(page)) === 1, 5000);
  await page.keyboard.press('Escape');
  // The closing picture, then the closing screen.
  await R.waitFor('the closing picture', async () => (await R.litFraction(page, await screenBox(page))) > 0.2, 15000, 100);
  await page.keyboard.press(' ');
  await R.waitForText(page, 'Press ESC to continue!', 30000);
  await page.keyboard.press('Escape');
  await R.waitForText(page, farewell, 15000);
  await R.waitFor('the page to say the magazine ended', async () =>
    page.evaluate(() => window.kelRoom.state === 'ended' && document.getElementById('status').textContent), 5000);
  assert.match(await page.textContent('#status'), /The magazine has ended\. Read again/);
  await gone('the magazine after its farewell');

  // Read again: a fresh magazine from the dialogue.
  await page.click('#status a');
  await R.waitForText(page, 'Can you support');
  assert.equal(R.descendants(gateway.pid).length, 1);
  assert.deepEqual(page.errors, []);
  await page.context().close();
  const ms = await gone('the magazine of a closed page');
  console.log(`closed page: its magazine ended in ${ms} ms`);
});

// Counts the pictures sent to the page's terminal by protocol, the GIF
// (OSC 1337 File=) and sixels (DCS q), and leaves them to the image add-on.
async function countPictures(page) {
  await page.evaluate(() => {
    const t = window.kelRoom.term;
    const seen = window.kelPictures = { gif: 0, sixels: 0 };
    t.parser.registerOscHandler(1337, (data) => { if (data.startsWith('File=')) seen.gif++; return false; });
    t.parser.registerDcsHandler({ final: 'q' }, () => { seen.sixels++; return false; });
  });
}

// The opening picture at `cols` x `rows` and `zoom` on a page of
// `gateway`'s: drawn by `protocol`, inside the screen in pixels, centred to
// within a cell (the picture starts at one), and not cut.
async function openingPictureFits(gateway, zoom, cols, rows, protocol) {
  const page = await open({ deviceScaleFactor: zoom }, gateway);
  try {
    await countPictures(page);
    await R.sizeTo(page, cols, rows);
    const size = await R.geometry(page);
    await page.keyboard.press('y');
    await R.waitForText(page, 'Do you have a soundcard');
    await page.keyboard.press('n');
    const screen = { x: size.left, y: size.top, width: size.width, height: size.height };
    await R.waitFor('the opening picture', async () => (await R.litFraction(page, screen)) > 0.2, 15000, 100);
    await R.sleep(300);  // the whole picture drawn
    const box = await R.litBox(page);
    const pictures = await page.evaluate(() => window.kelPictures);
    const what = JSON.stringify({ zoom, cols, rows, box, size, pictures });
    assert.deepEqual(pictures, { gif: 0, sixels: 0, [protocol]: 1 }, `drawn by ${protocol}: ${what}`);
    const right = size.left + size.width, bottom = size.top + size.height;
    assert.ok(box.left >= size.left && box.right <= right + 0.5, `inside, across: ${what}`);
    assert.ok(box.top >= size.top && box.bottom <= bottom + 0.5, `inside, down: ${what}`);
    assert.ok(Math.abs((box.left - size.left) - (right - box.right)) <= size.cellW + 1, `centred across: ${what}`);
    assert.ok(Math.abs((box.top - size.top) - (bottom - box.bottom)) <= size.cellH + 1, `centred down: ${what}`);
    // Not cut: as wide as the screen allows (the picture is 4:3).
    assert.ok(box.right - box.left >= Math.min(size.width, size.height * 4 / 3) * 0.9, `not cut: ${what}`);
    if (shots) await page.screenshot({ path: path.join(shots, `web-picture-${protocol}-${cols}x${rows}-zoom${zoom}.png`) });
  } finally {
    await page.context().close();
  }
}

test('a picture fits inside the screen and is centred at 80x25 and 100x40, zoom 1 and 1.25', async () => {
  for (const zoom of [1, 1.25])
    for (const [cols, rows] of [[80, 25], [100, 40]]) await openingPictureFits(gateway, zoom, cols, rows, 'gif');
  await gone('the magazines of the closed pages');
});

test('with sixels forced the page draws them, fitted and centred the same way', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kel-web-sixels-'));
  const magazine = path.join(dir, 'kelmarith');
  fs.writeFileSync(magazine, `#!/bin/sh\nKEL_VIEWER_OUTPUT=sixels exec '${path.join(R.build, 'issue/kelmarith')}' "$@"\n`, { mode: 0o755 });
  const sixels = await R.Gateway.start(['--magazine', magazine, '--issue', path.join(R.build, 'issue')]);
  try {
    for (const [zoom, cols, rows] of [[1, 80, 25], [1.25, 100, 40]]) await openingPictureFits(sixels, zoom, cols, rows, 'sixels');
  } finally {
    assert.equal((await sixels.stop()).code, 0, sixels.log);
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a dropped link comes back to the same magazine, redrawn', async () => {
  // A relay between the page and the gateway that can cut every link at once.
  const net = await import('node:net');
  const links = new Set();
  let held = null;  // while set, new links wait in it
  const join = (inbound) => {
    const outbound = net.connect(gateway.port, '127.0.0.1');
    inbound.pipe(outbound).pipe(inbound);
    const pair = { inbound, outbound };
    links.add(pair);
    const drop = () => { inbound.destroy(); outbound.destroy(); links.delete(pair); };
    inbound.on('error', drop); outbound.on('error', drop); inbound.on('close', drop); outbound.on('close', drop);
  };
  const relay = net.createServer((inbound) => { if (held) { inbound.pause(); held.push(inbound); } else join(inbound); });
  await new Promise((resolve) => relay.listen(0, '127.0.0.1', resolve));
  try {
    const context = await browser.newContext({ viewport: { width: 800, height: 500 } });
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${relay.address().port}/?font=16`);
    await R.waitForText(page, 'Can you support');
    await R.sizeTo(page, 80, 25);
    await page.keyboard.press('n');
    await R.waitForText(page, 'Do you have a soundcard');
    await page.keyboard.press('n');
    await R.waitFor('the main menu', async () => (await highlighted(page)) === 1, 15000);
    await page.keyboard.press('ArrowDown');
    await R.waitFor('entry 2 highlighted', async () => (await highlighted(page)) === 2, 5000);
    const others = new Set(R.descendants(gateway.pid).map((p) => p.pid));
    await R.waitFor('no other reader\'s magazine', async () => R.descendants(gateway.pid).length === 1, 3000)
      .catch(() => { throw new Error(`other magazines still run: ${[...others]}`); });
    const [magazine] = R.descendants(gateway.pid);

    // The link drops: no close, both ends just go. While the page tries to
    // come back its screen is wiped, so only the gateway's redraw can bring
    // the menu back.
    held = [];
    for (const { inbound, outbound } of links) { inbound.destroy(); outbound.destroy(); }
    await R.waitFor('the page to see the link gone', async () =>
      page.evaluate(() => window.kelRoom.state === 'reconnecting'), 5000);
    assert.match(await page.textContent('#status'), /reconnecting/);
    await page.evaluate(() => window.kelRoom.term.reset());
    assert.equal(await highlighted(page), 0);
    const waiting = held;
    held = null;
    for (const inbound of waiting) { join(inbound); inbound.resume(); }
    await R.waitFor('the page back on its magazine', async () =>
      page.evaluate(() => window.kelRoom.state === 'reading' && window.kelRoom.resumed), 15000);
    await R.waitFor('the menu drawn again, entry 2 still highlighted', async () => (await highlighted(page)) === 2, 10000);
    assert.equal(await page.isHidden('#status'), true);
    assert.deepEqual(R.descendants(gateway.pid).map((p) => p.pid), [magazine.pid], 'the same magazine');
    await page.keyboard.press('ArrowDown');
    await R.waitFor('entry 3 highlighted', async () => (await highlighted(page)) === 3, 5000);
    await context.close();
    await gone('the magazine of the closed page');
  } finally {
    relay.close();
  }
});
