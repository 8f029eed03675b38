// The problem matchers of the VS Code extension against what the built tool
// really prints: each matcher's patterns are run over the output lines as VS
// Code runs them (a window as long as the pattern list, the first value of a
// field kept, file and line and message needed, the file placed by
// fileLocation) and must point at the failing file and line. The tasks that
// use them run qbtool itself, with arguments and no shell.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, isAbsolute, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const vscode = join(here, '..', '..', 'editors', 'vscode');
const qbtool = process.env.QBTOOL;
const manifest = JSON.parse(readFileSync(join(vscode, 'package.json'), 'utf8'));
const matchers = Object.fromEntries(manifest.contributes.problemMatchers.map((m) => [m.name, m]));

function problems(matcher, output, vars) {
  const patterns = [matcher.pattern].flat();
  const [kind, prefix] = matcher.fileLocation;
  assert.equal(kind, 'autoDetect');
  const base = prefix.replace(/\$\{(\w+)\}/g, (_, name) => vars[name]);
  const lines = output.split(/\r?\n/);
  const found = [];
  for (let start = 0; start + patterns.length <= lines.length; ++start) {
    const data = {};
    const all = patterns.every((pattern, k) => {
      const match = new RegExp(pattern.regexp).exec(lines[start + k]);
      if (!match) return false;
      for (const field of ['file', 'line', 'message']) {
        if (pattern[field] !== undefined && data[field] === undefined) data[field] = match[pattern[field]]?.trim();
      }
      return true;
    });
    if (!all || !data.file || !data.line || !data.message) continue;
    const near = join(base, data.file);
    const file = existsSync(near) ? near : data.file;
    found.push(`${relative(vars.cwd, file)}:${data.line}: ${data.message}`);
  }
  return found;
}

function write(root, files) {
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, name)), { recursive: true });
    writeFileSync(join(root, name), text);
  }
}

function run(cwd, args) {
  const proc = spawnSync(qbtool, args, { cwd, encoding: 'utf8' });
  return proc.stdout + proc.stderr;
}

test('the matchers find failures in what qbtool prints', { skip: !qbtool && 'QBTOOL is not set' }, () => {
  const work = mkdtempSync(join(tmpdir(), 'qbtool-matcher-'));
  try {
    write(work, {
      'mod/table.qbi': '#addx 0x00000001 "A"\n',
      'mod/bad.qbs': ':i function $A$\n:i $Missing$ = %i(2,00000002)\n',
      'mod/uses.qbs': '%include "table.qbi"\n%include "sub/inc.qbs"\n',
      'mod/sub/inc.qbs': ':i function $A$\n:i $Gone$ = %i(1,00000001)\n:i endfunction\n',
      'mod/opens.qbs': '%include "table.qbi"\n%include "nowhere.qbi"\n',
    });
    execFileSync(qbtool, ['-p', 'new', 'game.pre'], { cwd: work });
    const vars = (file) => ({ cwd: work, file: join(work, file), fileDirname: dirname(join(work, file)) });
    const cases = [
      // apply and the folder form name the file on every line, relative or absolute as given.
      { matcher: 'qbtool', args: ['-p', 'apply', 'game.pre', 'mod'], file: 'mod/bad.qbs', want: [
        'mod/bad.qbs:1: Name \'A\' is unknown - line 1',
        "mod/opens.qbs:2: Couldn't open file 'nowhere.qbi' (looked in 'mod/nowhere.qbi')!",
        'mod/sub/inc.qbs:1: Name \'A\' is unknown - line 1',
        'mod/sub/inc.qbs:2: Name \'Gone\' is unknown - line 2',
      ] },
      { matcher: 'qbtool', args: ['-c', join(work, 'mod', 'sub')], file: 'mod/sub/inc.qbs', want: [
        'mod/sub/inc.qbs:1: Name \'A\' is unknown - line 1',
      ] },
      // -c FILE names an included text, found beside the text.
      { matcher: 'qbtool-compile', args: ['-c', join(work, 'mod', 'uses.qbs')], file: 'mod/uses.qbs', want: [
        'mod/sub/inc.qbs:2: Name \'Gone\' is unknown - line 2',
      ] },
      // Its own lines name no file: the language server shows those.
      { matcher: 'qbtool-compile', args: ['-c', join(work, 'mod', 'bad.qbs')], file: 'mod/bad.qbs', want: [] },
    ];
    for (const c of cases) {
      const output = run(work, c.args);
      assert.deepEqual(problems(matchers[c.matcher], output, vars(c.file)), c.want, `${c.args.join(' ')}:\n${output}`);
      // The other matcher reads nothing from it.
      const other = c.matcher === 'qbtool' ? 'qbtool-compile' : 'qbtool';
      assert.deepEqual(problems(matchers[other], output, vars(c.file)), [], `${other} on ${c.args.join(' ')}`);
    }
    assert.ok(existsSync(join(work, 'game.pre')));
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

test('the shipped tasks run qbtool as a process with the matchers', () => {
  const text = readFileSync(join(vscode, 'tasks.json'), 'utf8').replace(/^\s*\/\/.*$/gm, '');
  const tasks = JSON.parse(text).tasks;
  assert.deepEqual(tasks.map((t) => t.args.slice(0, 2)), [['-c', '${file}'], ['-c', '${fileDirname}'], ['-p', 'apply']]);
  for (const task of tasks) {
    assert.equal(task.type, 'process', task.label);
    assert.equal(task.command, 'qbtool', task.label);
    for (const name of task.problemMatcher) assert.ok(matchers[name.replace(/^\$/, '')], `${task.label}: ${name}`);
  }
});
