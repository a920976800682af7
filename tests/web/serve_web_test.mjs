// scripts/serve-web: the account and the unit it makes, run again, and
// --remove. As root; the unit goes to a scratch folder, nothing is started.
//
//   node --test tests/web/serve_web_test.mjs    (ctest -R web.serve)
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import * as R from './room.mjs';

const script = path.join(R.top, 'scripts/serve-web');
const account = 'kelwebtest';
const run = (...args) => spawnSync(script, ['--account', account, ...args], { encoding: 'utf8' });
const exists = () => spawnSync('getent', ['passwd', account]).status === 0;

test('serve-web makes the account and a unit with limits, changes nothing the second time, and --remove undoes it',
  { skip: process.getuid() !== 0 && 'needs root' }, () => {
    const units = fs.mkdtempSync(path.join(os.tmpdir(), 'kel-units-'));
    try {
      const args = ['--unit-dir', units, '--program', R.gatewayProgram, '--listen', '127.0.0.1:18099',
        '--origin', 'https://magazine.example.org', '--max-readers', '50', '--no-start'];
      const first = run(...args);
      assert.equal(first.status, 0, first.stderr);
      assert.match(first.stdout, new RegExp(`created account ${account}`));
      const unit = fs.readFileSync(path.join(units, `${account}.service`), 'utf8');
      for (const line of [`User=${account}`, `ExecStart=${R.gatewayProgram} --listen 127.0.0.1:18099 --max-readers 50 --origin https://magazine.example.org`,
        'KillMode=control-group', 'TasksMax=200', 'LimitNOFILE=556', 'NoNewPrivileges=yes', 'PrivateDevices=yes'])
        assert.ok(unit.split('\n').includes(line), `${line} in\n${unit}`);
      assert.equal(execFileSync('getent', ['passwd', account], { encoding: 'utf8' }).split(':')[6].trim(), '/usr/sbin/nologin');

      const again = run(...args);
      assert.equal(again.status, 0, again.stderr);
      assert.match(again.stdout, /nothing changed/);

      // What goes into the unit's command line is checked first.
      for (const bad of [['--listen', '127.0.0.1:80; rm -rf /'], ['--origin', 'https://x $(id)'], ['--max-readers', '0']]) {
        const r = run(...args, ...bad);
        assert.notEqual(r.status, 0, bad.join(' '));
      }

      const removed = run('--unit-dir', units, '--remove');
      assert.equal(removed.status, 0, removed.stderr);
      assert.ok(!fs.existsSync(path.join(units, `${account}.service`)));
      assert.ok(!exists());
      assert.match(run('--unit-dir', units, '--remove').stdout, /nothing to remove/);
    } finally {
      if (exists()) spawnSync('userdel', [account]);
      fs.rmSync(units, { recursive: true, force: true });
    }
  });
