// index.d.ts describes index.js: test/types.ts, written against it, compiles
// with the TypeScript compiler (a dev dependency: npm ci in web/), and every
// name the declarations promise is exported.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import * as torvik from '../index.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const tsc = path.join(here, '../node_modules/typescript/bin/tsc');

test(
  'the declarations compile against a use of the whole interface',
  { skip: !fs.existsSync(tsc) && 'typescript is not installed (npm ci in web/)' },
  () => {
    try {
      execFileSync(
        process.execPath,
        [
          tsc,
          '--noEmit',
          '--strict',
          '--target',
          'es2020',
          '--module',
          'nodenext',
          '--moduleResolution',
          'nodenext',
          path.join(here, 'types.ts'),
        ],
        { encoding: 'utf8' },
      );
    } catch (e) {
      assert.fail(`tsc: ${e.stdout}${e.stderr}`);
    }
  },
);

test('every name declared in index.d.ts is exported by index.js', () => {
  const dts = fs.readFileSync(path.join(here, '../index.d.ts'), 'utf8');
  const declared = [...dts.matchAll(/^export (?:const|class|function) (\w+)/gm)].map((m) => m[1]);
  assert.deepEqual(declared.sort(), [
    'BODY_ARRAYS',
    'BodyId',
    'OPERATIONS',
    'Scene',
    'Torvik',
    'loadTorvik',
  ]);
  for (const name of declared) assert.ok(name in torvik, name);
  assert.equal(torvik.default, torvik.loadTorvik);
});

test('index.d.ts types each of the 25 operations with the parameters of torvik.h', () => {
  const header = fs.readFileSync(path.join(here, '../../include/torvik.h'), 'utf8');
  const dts = fs.readFileSync(path.join(here, '../index.d.ts'), 'utf8');
  const params = (list) => list.split(',').map((p) => p.trim().match(/(\w+)$/)[1]);
  const inHeader = [...header.matchAll(/^TORVIK_API int (\w+)\(([^)]*)\)/gm)].map((m) => [
    m[1],
    params(m[2]).join(' '),
  ]);
  const block = dts.slice(dts.indexOf('export interface Operations {'));
  const declared = new Map(
    [...block.slice(0, block.indexOf('\n}')).matchAll(/^  (\w+)\(([^)]*)\): number;/gm)].map(
      (m) => [
        m[1],
        m[2]
          .split(',')
          .map((p) => p.split(':')[0].trim())
          .filter((p) => p !== '') // a trailing comma
          .join(' '),
      ],
    ),
  );
  assert.equal(inHeader.length, 25);
  for (const [name, list] of inHeader) assert.equal(declared.get(name), list, name);
  assert.equal(declared.size, 25);
});

test("the package carries the repository's LICENSE, as package.json names it", () => {
  const pkg = JSON.parse(fs.readFileSync(path.join(here, '../package.json'), 'utf8'));
  assert.equal(pkg.license, 'MIT');
  assert.ok(pkg.files.includes('LICENSE'));
  assert.equal(
    fs.readFileSync(path.join(here, '../LICENSE'), 'utf8'),
    fs.readFileSync(path.join(here, '../../LICENSE'), 'utf8'),
  );
});
