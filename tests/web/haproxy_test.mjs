// Many hosts: HAProxy (TLS, leastconn, health checks on /healthz) in front
// of two gateways, fifty readers on websockets and one in a real browser.
// One gateway stops: its readers' links close, the other's readers go on
// untouched, and new readers all land on the one still up.
//
//   node --test tests/web/haproxy_test.mjs      (ctest -R web.haproxy)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import * as R from './room.mjs';
import { WsClient } from './wsclient.mjs';

test('fifty readers over two gateways behind HAProxy; one gateway stops', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kel-haproxy-'));
  const a = await R.Gateway.start(['--quiet']);
  const b = await R.Gateway.start(['--quiet']);
  let proxy, browser;
  try {
    proxy = await R.Haproxy.start({ servers: [a.port, b.port], dir });
    browser = await R.launchBrowser();
    // Both servers up in HAProxy's eyes before the readers come.
    await R.sleep(1500);
    const readers = [];
    for (let i = 0; i < 50; i++) {
      const c = await WsClient.connect({ port: proxy.port, secure: true });
      c.hello();
      readers.push(c);
    }
    for (const c of readers) await R.waitFor('the dialogue', async () => c.output.includes('Can you support'), 20000);
    const onA = R.descendants(a.pid).length, onB = R.descendants(b.pid).length;
    assert.equal(onA + onB, 50);
    assert.ok(Math.abs(onA - onB) <= 4, `leastconn spreads them: ${onA} and ${onB}`);

    // The real browser, over TLS through the balancer.
    const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 800, height: 500 } });
    const page = await context.newPage();
    await page.goto(`${proxy.url}/?font=16`);
    await R.waitForText(page, 'Can you support');
    await page.keyboard.press('n');
    await R.waitForText(page, 'Do you have a soundcard');

    // Which reader is on which gateway: each gateway's magazines by count.
    const aPids = new Set(R.descendants(a.pid).map((p) => p.pid));
    const bPids = R.descendants(b.pid).map((p) => p.pid);
    assert.equal((await a.stop()).code, 0);
    await R.waitFor('the stopped gateway\'s readers closed', async () => {
      const closed = await Promise.all(readers.map((c) => Promise.race([c.closed.then(() => true), R.sleep(0).then(() => false)])));
      return closed.filter(Boolean).length === onA;
    }, 10000, 100);
    for (const pid of aPids) assert.ok(!fs.existsSync(`/proc/${pid}`), `magazine ${pid} of the stopped gateway left`);

    // The other gateway's readers go on: each answers a key with its next screen.
    const live = [];
    for (const c of readers) if (await Promise.race([c.closed.then(() => false), R.sleep(0).then(() => true)])) live.push(c);
    assert.equal(live.length, onB);
    for (const c of live) c.keys('n');
    for (const c of live) await R.waitFor('the next question', async () => c.output.includes('soundcard'), 10000);
    const still = new Set(R.descendants(b.pid).map((p) => p.pid));
    assert.ok(bPids.every((pid) => still.has(pid)), 'the other gateway\'s magazines all still run');

    // New readers, once HAProxy has seen the gateway go, all land on the other.
    await R.sleep(1500);
    const before = R.descendants(b.pid).length;
    const late = [];
    for (let i = 0; i < 10; i++) {
      const c = await WsClient.connect({ port: proxy.port, secure: true });
      c.hello();
      late.push(c);
    }
    for (const c of late) await R.waitFor('a late reader\'s dialogue', async () => c.output.includes('Can you support'), 20000);
    assert.equal(R.descendants(b.pid).length, before + 10);

    // The browser reader still reads (back on its gateway, or afresh on the other).
    await R.waitFor('the browser reader reading', async () =>
      page.evaluate(() => window.kelRoom.state === 'reading'), 15000);
    for (const c of [...live, ...late]) c.close();
    await context.close();
  } finally {
    await browser?.close();
    await proxy?.stop();
    await a.stop();
    const end = await b.stop();
    fs.rmSync(dir, { recursive: true, force: true });
    assert.equal(end.code, 0, b.log);
  }
  assert.equal(R.descendants(b.pid).length, 0);
});
