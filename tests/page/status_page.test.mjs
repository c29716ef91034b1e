// Drives the real status page (ui/index.html) in headless Chromium the way the desktop
// program does: by evaluating "window.qx && qx.NAME(ARGS);" scripts in the loaded page.
import { describe, it, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const UI_DIR = fileURLToPath(new URL('../../ui/', import.meta.url));
const AXE_PATH = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const RETRY_URL = 'http://retry.mirvane.invalid/retry';
const TYPES = { '.html': 'text/html; charset=utf-8', '.jpg': 'image/jpeg' };
// A same-origin page without qx: the baseline for globals and for calls that must do nothing.
const BLANK_PATH = '/__blank.html';

const LOOKING_LINE = 'Looking for tarnix serve on this computer. Nothing leaves your computer.';
const WAKING = { title: 'Waking the tarnix', line: 'Starting tarnix serve on this computer. Nothing leaves your computer.' };
const INSTALL = {
  title: 'Mirvane is not installed',
  line: 'This app is a window onto Mirvane, which runs on your computer. Install it with this command:',
};
const FAILED = { title: 'tarnix serve did not start', line: 'The window has nothing to show until it does.' };
// The headline the program gives when the server ran and then stopped.
const STOPPED = { title: 'tarnix serve stopped', line: 'The window has nothing to show for now.' };
const INSTALL_CMD = 'curl -fsSL https://get.tarnix.invalid/install.sh | sh';
const FAIL_WHY = 'tarnix serve exited with status 1 before it answered.';
// A failure message whose last line is the server's own last line of output, unbroken.
const SERVER_LINE = `Error: cannot bind ${'/very/long/path/without/spaces'.repeat(12)}/serve.sock`;
const FAIL_WITH_OUTPUT = `tarnix serve stopped as it started (exit status 1). Run \`tarnix doctor\` in a terminal to see why.\n${SERVER_LINE}`;

// The whole visible state of the page, plus the Copy label, whether the image bobs and where
// the keyboard focus is: on the state's main action (Copy, else Retry), if it has one.
const expected = (base, { why = '', cmd = '' } = {}) => ({
  title: base.title,
  line: base.line,
  why,
  cmd,
  install: cmd ? 'block' : 'none',
  actions: cmd || why ? 'block' : 'none',
  still: Boolean(cmd || why),
  bobbing: !(cmd || why),
  copy: 'Copy',
  focus: cmd ? 'copy' : why ? 'retry' : '',
});
const LOOKING = expected({ title: WAKING.title, line: LOOKING_LINE });

let browser;
let axeSource;
let server;
let origin;
const contexts = [];

function startServer() {
  const srv = http.createServer(async (req, res) => {
    const { pathname } = new URL(req.url, 'http://x');
    if (pathname === BLANK_PATH) {
      res.writeHead(200, { 'content-type': TYPES['.html'] });
      res.end('<!doctype html><html><head><title>blank</title></head><body></body></html>');
      return;
    }
    try {
      const body = await readFile(path.join(UI_DIR, path.basename(pathname)));
      res.writeHead(200, { 'content-type': TYPES[path.extname(pathname)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((resolve) => srv.listen(0, '127.0.0.1', () => resolve(srv)));
}

before(async () => {
  axeSource = await readFile(AXE_PATH, 'utf8');
  server = await startServer();
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});

afterEach(async () => {
  await Promise.all(contexts.splice(0).map((c) => c.close()));
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
});

// Opens a fresh context (own clipboard permissions, init scripts) and, unless told otherwise,
// the status page in it. Page errors are collected so each test can insist on none.
// The page follows the desktop's colour scheme; dark unless a test says otherwise.
async function open({ init, clipboard = false, reducedMotion, url = '/index.html', viewport, colorScheme = 'dark' } = {}) {
  const ctx = await browser.newContext(viewport ? { viewport } : {});
  contexts.push(ctx);
  if (clipboard) await ctx.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
  if (init) await ctx.addInitScript(init);
  const page = await ctx.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.emulateMedia(reducedMotion ? { reducedMotion, colorScheme } : { colorScheme });
  if (url) await page.goto(url.startsWith('/') ? origin + url : url);
  return { ctx, page, errors };
}

// The exact script text the desktop program evaluates: JSON string literals joined by ",".
const script = (name, args = []) => `window.qx && qx.${name}(${args.map((a) => JSON.stringify(a)).join(',')});`;
const call = (page, name, ...args) => page.evaluate(script(name, args));

const state = (page) =>
  page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const img = document.querySelector('main img');
    return {
      title: $('title').textContent,
      line: $('line').textContent,
      why: $('why').textContent,
      cmd: $('cmd').textContent,
      install: getComputedStyle($('install')).display,
      actions: getComputedStyle($('actions')).display,
      still: document.body.classList.contains('still'),
      // The bob is applied (the page's script moves it on a few times a bob).
      bobbing: img.getAnimations().some((a) => a.animationName === 'bob'),
      copy: $('copy').textContent,
      focus: document.activeElement === document.body ? '' : document.activeElement.id,
    };
  });

// What the browser gives assistive technology for one element (Chromium's accessibility tree).
async function axNode(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { root } = await cdp.send('DOM.getDocument', { depth: 0 });
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    const { nodes: [node] } = await cdp.send('Accessibility.getPartialAXTree', { nodeId, fetchRelatives: false });
    if (node.ignored) return { ignored: true };
    return {
      role: node.role?.value,
      name: node.name?.value ?? '',
      description: node.description?.value ?? '',
      ...Object.fromEntries((node.properties ?? []).map((p) => [p.name, p.value.value])),
    };
  } finally {
    await cdp.detach();
  }
}

// axe-core's default rules (WCAG 2 A and AA, and best practices) on the page as it stands.
async function axe(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const r = await window.axe.run(document);
    const brief = (list) => list.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    return { violations: brief(r.violations), incomplete: brief(r.incomplete), passes: r.passes.map((v) => v.id) };
  });
}

describe('commands in a message', () => {
  // The program names commands between backticks; the page shows them as code, never as
  // markup from the message itself.
  const cases = [
    { why: 'Run `tarnix doctor` in a terminal.', text: 'Run tarnix doctor in a terminal.', codes: ['tarnix doctor'] },
    { why: '`a` and `b`', text: 'a and b', codes: ['a', 'b'] },
    { why: 'one ` alone', text: 'one ` alone', codes: [] },
    { why: '`<b>x</b>` <i>y</i>', text: '<b>x</b> <i>y</i>', codes: ['<b>x</b>'] },
    { why: 'no commands', text: 'no commands', codes: [] },
  ];
  for (const { why, text, codes } of cases) {
    it(JSON.stringify(why), async () => {
      const { page, errors } = await open();
      await call(page, 'failed', why);
      const got = await page.evaluate(() => {
        const el = document.getElementById('why');
        return {
          text: el.textContent,
          codes: [...el.querySelectorAll('code')].map((c) => c.textContent),
          elements: [...el.querySelectorAll('*')].map((e) => e.tagName),
        };
      });
      assert.deepEqual(got, { text, codes, elements: codes.map(() => 'CODE') });
      // The same call again changes nothing: no announcement, no focus move.
      await page.evaluate(() => document.getElementById('retry').blur());
      await call(page, 'failed', why);
      assert.notEqual(await page.evaluate(() => document.activeElement.id), 'retry');
      assert.deepEqual(errors, []);
    });
  }
});

describe('states', () => {
  const cases = [
    { name: 'Looking on load', calls: [], want: LOOKING },
    { name: 'Waking', calls: [['waking']], want: expected(WAKING) },
    { name: 'Install', calls: [['install', INSTALL_CMD]], want: expected(INSTALL, { cmd: INSTALL_CMD }) },
    { name: 'Failed', calls: [['failed', FAIL_WHY]], want: expected(FAILED, { why: FAIL_WHY }) },
    // An empty argument means nothing to read or do: no panels, and the image keeps bobbing.
    { name: 'Install with an empty command', calls: [['install', '']], want: expected(INSTALL) },
    { name: 'Failed with an empty message', calls: [['failed', '']], want: expected(FAILED) },
    { name: 'Install with no argument', calls: [['install']], want: expected(INSTALL) },
    { name: 'Failed with no argument', calls: [['failed']], want: expected(FAILED) },
    { name: 'Failed under a headline', calls: [['failed', FAIL_WHY, STOPPED.title]], want: expected(STOPPED, { why: FAIL_WHY }) },
    { name: 'an empty headline is the page\'s own', calls: [['failed', FAIL_WHY, '']], want: expected(FAILED, { why: FAIL_WHY }) },
    { name: 'extra arguments are ignored', calls: [['failed', FAIL_WHY, STOPPED.title, 'extra']], want: expected(STOPPED, { why: FAIL_WHY }) },
    { name: 'failed after failed under a headline', calls: [['failed', FAIL_WHY, STOPPED.title], ['failed', FAIL_WHY]], want: expected(FAILED, { why: FAIL_WHY }) },
    // Each call sets the whole state, so only the last one counts.
    { name: 'waking after install', calls: [['install', INSTALL_CMD], ['waking']], want: expected(WAKING) },
    { name: 'waking after failed', calls: [['failed', FAIL_WHY], ['waking']], want: expected(WAKING) },
    { name: 'failed after install', calls: [['install', INSTALL_CMD], ['failed', FAIL_WHY]], want: expected(FAILED, { why: FAIL_WHY }) },
    { name: 'install after failed', calls: [['failed', FAIL_WHY], ['install', INSTALL_CMD]], want: expected(INSTALL, { cmd: INSTALL_CMD }) },
    { name: 'empty install after install', calls: [['install', INSTALL_CMD], ['install', '']], want: expected(INSTALL) },
    { name: 'empty failed after failed', calls: [['failed', FAIL_WHY], ['failed', '']], want: expected(FAILED) },
  ];
  for (const { name, calls, want } of cases) {
    it(name, async () => {
      const { page, errors } = await open();
      for (const [fn, ...args] of calls) assert.equal(await call(page, fn, ...args), undefined);
      assert.deepEqual(await state(page), want);
      assert.deepEqual(errors, []);
    });
  }

  it('the same call evaluated twice leaves the page as after one', async () => {
    for (const [fn, ...args] of [['waking'], ['install', INSTALL_CMD], ['failed', FAIL_WHY]]) {
      const once = (await open()).page;
      await call(once, fn, ...args);
      const twice = (await open()).page;
      await call(twice, fn, ...args);
      await call(twice, fn, ...args);
      const dom = (p) => p.evaluate(() => document.documentElement.outerHTML);
      assert.equal(await dom(twice), await dom(once), fn);
      assert.deepEqual(await state(twice), await state(once), fn);
    }
  });
});

describe('texts', () => {
  const texts = [
    { name: 'markup', text: '<b>bold</b> &amp; <img src=x onerror="window.__hit=1"><script>window.__hit=2</script>' },
    { name: 'escaped characters', text: 'say "hi" C:\\tarnix\tnext\u0001 Ünïcødé / ✓ \u007f' },
    { name: 'surrounding spaces', text: '  indented   and  spaced  ' },
  ];
  for (const { name, text } of texts) {
    it(`${name}: shown as written in why and cmd`, async () => {
      const { page, errors } = await open();
      for (const [fn, id] of [['failed', 'why'], ['install', 'cmd']]) {
        await call(page, fn, text);
        const got = await page.evaluate((id) => {
          const el = document.getElementById(id);
          return { text: el.textContent, elements: el.children.length, hit: window.__hit };
        }, id);
        assert.deepEqual(got, { text, elements: 0, hit: undefined }, id);
      }
      assert.deepEqual(errors, []);
    });
  }

  it('line breaks in why show each line on its own line', async () => {
    const { page } = await open();
    const measure = async (why) => {
      await call(page, 'failed', why);
      return page.evaluate(() => {
        const el = document.getElementById('why');
        return { text: el.innerText, height: el.getBoundingClientRect().height };
      });
    };
    const one = await measure('first');
    const three = await measure('first\nsecond\r\nthird');
    assert.deepEqual(three.text.split(/\r?\n/), ['first', 'second', 'third']);
    assert.ok(three.height > one.height * 2.5, `3 lines ${three.height}px vs 1 line ${one.height}px`);
  });

  // The program's failure message may end with the server's own last line of output, which
  // can be one long word (a path, a URL): it wraps in the message, at any window width.
  for (const width of [1280, 900, 400]) {
    it(`a long unbroken line in why wraps instead of widening the page (${width}px)`, async () => {
      const { page } = await open({ viewport: { width, height: 800 } });
      await call(page, 'failed', FAIL_WITH_OUTPUT);
      const got = await page.evaluate(() => {
        const why = document.getElementById('why');
        const root = document.documentElement;
        const right = (el) => el.getBoundingClientRect().right;
        return {
          // How far something sticks out: of the window, of the message's box, of main.
          page: root.scrollWidth - root.clientWidth,
          why: why.scrollWidth - why.clientWidth,
          main: Math.max(0, Math.round(right(why) - right(document.querySelector('main')))),
          lines: Math.round(why.getBoundingClientRect().height / parseFloat(getComputedStyle(why).lineHeight)),
          first: why.innerText.split('\n')[0],
        };
      });
      assert.ok(got.lines > 3, `${got.lines} lines`);
      assert.deepEqual({ ...got, lines: undefined },
        { page: 0, why: 0, main: 0, lines: undefined, first: FAIL_WITH_OUTPUT.split('\n')[0].replaceAll('`', '') });
    });
  }
});

describe('calls as the program sends them', () => {
  // Literal scripts, written the way the desktop program's JSON writer produces them.
  const cases = [
    { src: 'window.qx && qx.waking();', want: expected(WAKING) },
    { src: String.raw`window.qx && qx.failed("a\nb");`, want: expected(FAILED, { why: 'a\nb' }) },
    {
      src: String.raw`window.qx && qx.failed("quote \" backslash \\ tab \t ctl \u0001 slash / é");`,
      want: expected(FAILED, { why: 'quote " backslash \\ tab \t ctl \u0001 slash / é' }),
    },
    {
      src: String.raw`window.qx && qx.install("pipx install \"tarnix[serve]\"");`,
      want: expected(INSTALL, { cmd: 'pipx install "tarnix[serve]"' }),
    },
  ];
  for (const { src, want } of cases) {
    it(src, async () => {
      const { page, errors } = await open();
      assert.equal(await page.evaluate(src), undefined);
      assert.deepEqual(await state(page), want);
      assert.deepEqual(errors, []);
    });
  }

  it('do nothing and raise no error on pages without qx', async () => {
    const scripts = [script('waking'), script('install', [INSTALL_CMD]), script('failed', ['a\nb'])];
    for (const url of ['about:blank', BLANK_PATH]) {
      const { page, errors } = await open({ url });
      const before = await page.evaluate(() => document.documentElement.outerHTML);
      for (const src of scripts) assert.equal(await page.evaluate(src), undefined, `${url}: ${src}`);
      assert.equal(await page.evaluate(() => typeof window.qx), 'undefined');
      assert.equal(await page.evaluate(() => document.documentElement.outerHTML), before, url);
      assert.deepEqual(errors, [], url);
    }
  });

  it('a call made before the page script runs does nothing', async () => {
    const { page, errors } = await open({
      init: `if (location.pathname === '/index.html') {
        window.__early = typeof window.qx;
        ${script('failed', ['too early'])}
      }`,
    });
    assert.equal(await page.evaluate(() => window.__early), 'undefined');
    assert.deepEqual(await state(page), LOOKING);
    assert.deepEqual(errors, []);
  });
});

describe('Copy button', () => {
  const selection = (page) => page.evaluate(() => getSelection().toString());

  it('copies the command to the clipboard and reads "Copied"', async () => {
    const { page, errors } = await open({ clipboard: true });
    const cmd = `pipx install tarnix # ${Date.now()}`;
    await call(page, 'install', cmd);
    await page.click('#copy');
    await page.waitForFunction(() => document.getElementById('copy').textContent === 'Copied');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), cmd);
    assert.deepEqual(errors, []);
  });

  it('selects the command when the clipboard refuses the write', async () => {
    const { page, errors } = await open({
      init: () => {
        window.__writes = [];
        Clipboard.prototype.writeText = (t) => {
          window.__writes.push(t);
          return Promise.reject(new DOMException('refused', 'NotAllowedError'));
        };
      },
    });
    await call(page, 'install', INSTALL_CMD);
    await page.click('#copy');
    await page.waitForFunction((cmd) => getSelection().toString() === cmd, INSTALL_CMD);
    assert.deepEqual(await page.evaluate(() => window.__writes), [INSTALL_CMD]);
    assert.equal(await page.textContent('#copy'), 'Copy');
    assert.deepEqual(errors, []);
  });

  // Without the async clipboard the page falls back to selecting and the copy command;
  // the label may only change when that command reports success.
  const fallbacks = [
    { name: 'copy command succeeds', stub: '', label: 'Copied', copied: true },
    { name: 'copy command fails', stub: 'document.execCommand = () => false;', label: 'Copy', copied: false },
    { name: 'copy command throws', stub: 'document.execCommand = () => { throw new Error("no"); };', label: 'Copy', copied: false },
  ];
  for (const { name, stub, label, copied } of fallbacks) {
    it(`without the async clipboard: ${name}`, async () => {
      const { page, errors } = await open({
        clipboard: true,
        // Keep a private handle for reading the clipboard back, then hide the facility.
        init: `window.__clip = navigator.clipboard; delete Navigator.prototype.clipboard; ${stub}`,
      });
      assert.equal(await page.evaluate(() => 'clipboard' in navigator), false);
      const marker = `before ${Date.now()}`;
      await page.evaluate((m) => window.__clip.writeText(m), marker);
      const cmd = `uv tool install tarnix # ${Date.now()}`;
      await call(page, 'install', cmd);
      await page.click('#copy');
      assert.equal(await page.textContent('#copy'), label);
      assert.equal(await selection(page), cmd);
      assert.equal(await page.evaluate(() => window.__clip.readText()), copied ? cmd : marker);
      assert.deepEqual(errors, []);
    });
  }

  // The program repeats its last call after every page load, and after Retry a missing tool
  // brings the same command back: "Copied" stays for the command that was copied. Any other
  // state shows "Copy" again, even if the same command comes back after it.
  const after = [
    { name: 'the same call again', calls: [['install', INSTALL_CMD]], label: 'Copied' },
    { name: 'the same call with an extra argument', calls: [['install', INSTALL_CMD, 'extra']], label: 'Copied' },
    { name: 'the same call after Retry', retry: true, calls: [['install', INSTALL_CMD]], label: 'Copied' },
    { name: 'another command', calls: [['install', 'another command']], label: 'Copy' },
    { name: 'waking, then the same command', calls: [['waking'], ['install', INSTALL_CMD]], label: 'Copy' },
    { name: 'failed, then the same command', calls: [['failed', FAIL_WHY], ['install', INSTALL_CMD]], label: 'Copy' },
  ];
  for (const { name, retry, calls, label } of after) {
    it(`"${label}" after ${name}`, async () => {
      const { page, errors } = await open({ clipboard: true });
      await page.route('http://retry.mirvane.invalid/**', (route) => route.abort('aborted'));
      await call(page, 'install', INSTALL_CMD);
      await page.click('#copy');
      await page.waitForFunction(() => document.getElementById('copy').textContent === 'Copied');
      if (retry) {
        await page.click('#retry');
        await page.waitForFunction(() => getComputedStyle(document.getElementById('actions')).display === 'none');
      }
      for (const [fn, ...args] of calls) await call(page, fn, ...args);
      const [, ...lastArgs] = calls.at(-1);
      assert.deepEqual(await state(page), { ...expected(INSTALL, { cmd: lastArgs[0] }), copy: label });
      assert.deepEqual(errors, []);
    });
  }

  it('an answer from the clipboard that comes after the command changed is dropped', async () => {
    const { page, errors } = await open({
      init: () => {
        window.__answers = [];
        Clipboard.prototype.writeText = () => new Promise((ok, no) => window.__answers.push({ ok, no }));
      },
    });
    await call(page, 'install', INSTALL_CMD);
    await page.click('#copy');
    await call(page, 'install', 'another command');
    await page.evaluate(() => window.__answers[0].ok());
    assert.equal(await page.textContent('#copy'), 'Copy');
    // A refusal after the command went away selects nothing.
    await page.click('#copy');
    await call(page, 'waking');
    await page.evaluate(() => window.__answers[1].no(new DOMException('refused', 'NotAllowedError')));
    assert.equal(await selection(page), '');
    assert.deepEqual(await state(page), expected(WAKING));
    assert.deepEqual(errors, []);
  });
});

describe('Retry button', () => {
  const cases = [
    { name: 'from Install', call: ['install', INSTALL_CMD], shown: expected(INSTALL, { cmd: INSTALL_CMD }) },
    { name: 'from Failed', call: ['failed', FAIL_WHY], shown: expected(FAILED, { why: FAIL_WHY }) },
  ];
  for (const { name, call: [fn, ...args], shown } of cases) {
    it(`${name}: asks for the retry address and hides only itself`, async () => {
      const { page, errors } = await open();
      const asked = [];
      let routed;
      const done = new Promise((resolve) => (routed = resolve));
      // Stands in for the desktop program, which cancels this navigation.
      await page.route('http://retry.mirvane.invalid/**', async (route) => {
        asked.push(route.request().url());
        await route.abort('aborted');
        routed();
      });
      const pageUrl = page.url();
      await call(page, fn, ...args);
      await page.click('#retry');
      await done;
      assert.deepEqual(asked, [RETRY_URL]);
      assert.equal(page.url(), pageUrl);
      // The keyboard focus is let go with the button, not left on something hidden.
      assert.deepEqual(await state(page), { ...shown, actions: 'none', focus: '' });
      // The next call from the program brings the whole state back, and the focus to its action.
      await call(page, fn, ...args);
      assert.deepEqual(await state(page), shown);
      assert.deepEqual(errors, []);
    });
  }
});

describe('motion', () => {
  it('the image bobs 6px up and back, forever, every 8s', async () => {
    const { page } = await open();
    const anim = await page.evaluate(() => {
      const [a] = document.querySelector('main img').getAnimations();
      const t = a.effect.getComputedTiming();
      const at = (ms) => {
        a.pause();
        a.currentTime = ms;
        return getComputedStyle(a.effect.target).transform;
      };
      return { name: a.animationName, duration: t.duration, iterations: t.iterations,
        start: at(0), middle: at(4000), end: at(7999.999) };
    });
    const y = (m) => (m === 'none' ? 0 : Number(m.match(/matrix\(([^)]+)\)/)[1].split(',')[5]));
    assert.deepEqual({ ...anim, start: y(anim.start), middle: y(anim.middle), end: Math.round(y(anim.end)) || 0 },
      { name: 'bob', duration: 8000, iterations: Infinity, start: 0, middle: -6, end: 0 });
    // The timing function of a CSS animation sits on its keyframes, not on the effect.
    const easing = await page.evaluate(() =>
      getComputedStyle(document.querySelector('main img')).animationTimingFunction);
    assert.equal(easing, 'ease-in-out');
  });

  // A running animation would redraw the page every frame: the page moves the image on itself,
  // 3px at a time, 4 times a bob, and not at all once it is still.
  it('the image moves 4 times a bob, 3px at a time, and stays put once still', async () => {
    const ctx = await browser.newContext();
    contexts.push(ctx);
    const page = await ctx.newPage();
    await page.clock.install({ time: 8000 * 990 });
    await page.goto(origin + '/index.html');
    await page.clock.pauseAt(8000 * 1000);  // the start of a bob, and time moves only when told
    const y = () => page.evaluate(() => {
      const m = getComputedStyle(document.querySelector('main img')).transform;
      return m === 'none' ? 0 : Math.round(Number(m.split(',')[5].replace(')', '')) * 1000) / 1000;
    });
    const track = async (ms) => {
      const seen = [await y()];
      for (let t = 0; t < ms; t += 20) {
        await page.clock.runFor(20);
        const now = await y();
        if (now !== seen[seen.length - 1]) seen.push(now);
      }
      return seen;
    };
    assert.deepEqual(await track(8000), [0, -3, -6, -3, 0]);
    assert.deepEqual(await track(8000), [0, -3, -6, -3, 0], 'and again');
    await call(page, 'failed', FAIL_WHY);
    assert.deepEqual(await track(8000), [0]);
    await call(page, 'waking');
    assert.deepEqual((await track(8000)).length, 5, 'bobbing again');
  });

  it('with reduced motion the image never moves', async () => {
    const { page } = await open({ reducedMotion: 'reduce' });
    for (const [fn, ...args] of [[], ['waking'], ['failed', ''], ['install', '']]) {
      if (fn) await call(page, fn, ...args);
      const got = await page.evaluate(() => {
        const img = document.querySelector('main img');
        return { name: getComputedStyle(img).animationName, running: img.getAnimations().length,
          transform: getComputedStyle(img).transform };
      });
      assert.deepEqual(got, { name: 'none', running: 0, transform: 'none' }, fn ?? 'on load');
    }
  });
});

describe('page', () => {
  it('has the expected head and structure', async () => {
    const { page } = await open();
    const got = await page.evaluate(() => ({
      title: document.title,
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name=viewport]').content,
      main: [...document.querySelector('main').children].map((e) => e.tagName + (e.id ? '#' + e.id : '')),
      last: document.body.lastElementChild.tagName,
      buttons: [...document.querySelectorAll('button')].map((b) => `${b.id}:${b.type}:${b.textContent}`),
      img: [document.querySelector('main img').getAttribute('src'), document.querySelector('main img').alt],
      note: document.querySelector('#install .note').textContent,
      row: [...document.querySelector('#install .cmd').children].map((e) => e.tagName + '#' + e.id),
    }));
    assert.deepEqual(got, {
      title: 'Mirvane',
      lang: 'en',
      charset: 'UTF-8',
      viewport: 'width=device-width, initial-scale=1',
      main: ['IMG', 'H1#title', 'P#line', 'P#why', 'DIV#install', 'DIV#actions'],
      last: 'SCRIPT',
      buttons: ['copy:button:Copy', 'retry:button:Retry'],
      img: ['tarnix-hero.jpg', ''],
      note: 'Run it in a terminal, then press Retry. This app never runs it for you.',
      row: ['CODE#cmd', 'BUTTON#copy'],
    });
  });

  it('adds exactly one global, qx, with the three functions', async () => {
    const { page } = await open({ url: BLANK_PATH });
    const baseline = await page.evaluate(() => Object.getOwnPropertyNames(window));
    await page.goto(origin + '/index.html');
    const names = await page.evaluate(() => Object.getOwnPropertyNames(window));
    assert.deepEqual(names.filter((n) => !baseline.includes(n)), ['qx']);
    assert.deepEqual(baseline.filter((n) => !names.includes(n)), []);
    assert.deepEqual(await page.evaluate(() => Object.keys(qx).map((k) => `${k}:${typeof qx[k]}`)),
      ['waking:function', 'install:function', 'failed:function']);
  });

  it('requests nothing outside its own origin', async () => {
    const { page, ctx } = await open({ url: null, clipboard: true });
    const urls = [];
    ctx.on('request', (r) => urls.push(r.url()));
    await page.goto(origin + '/index.html');
    await call(page, 'install', 'curl https://get.tarnix.invalid/install.sh | sh');
    await page.click('#copy');
    await page.waitForFunction(() => document.getElementById('copy').textContent === 'Copied');
    await call(page, 'failed', '<img src="https://example.invalid/x.png">');
    await call(page, 'waking');
    assert.ok(urls.includes(origin + '/index.html'));
    assert.deepEqual(urls.filter((u) => new URL(u).origin !== origin), []);
  });

  it('works when the illustration cannot be loaded', async () => {
    const { ctx, page, errors } = await open({ url: null });
    await ctx.route('**/tarnix-hero.jpg', (r) => r.abort());
    await page.goto(origin + '/index.html');
    assert.deepEqual(await state(page), LOOKING);
    await call(page, 'install', INSTALL_CMD);
    assert.deepEqual(await state(page), expected(INSTALL, { cmd: INSTALL_CMD }));
    assert.deepEqual(errors, []);
  });

  // Computed values catch a mistyped or dropped declaration, which the browser ignores silently.
  it('looks as designed', async () => {
    const { page } = await open({ viewport: { width: 1280, height: 800 } });
    await call(page, 'install', INSTALL_CMD);
    const css = (sel, props) =>
      page.evaluate(([sel, props]) => {
        const s = getComputedStyle(document.querySelector(sel));
        return Object.fromEntries(props.map((p) => [p, s[p]]));
      }, [sel, props]);
    const table = [
      ['html', { colorScheme: 'dark' }],
      ['body', { marginTop: '0px', display: 'grid', placeItems: 'center', backgroundColor: 'rgb(20, 23, 28)',
        color: 'rgb(233, 228, 216)', fontSize: '15px', lineHeight: '22.5px' }],
      ['main', { textAlign: 'center', maxWidth: '640px', paddingLeft: '32px' }],
      ['main img', { width: '480px', borderTopLeftRadius: '16px', borderTopWidth: '1px',
        borderTopColor: 'rgb(42, 47, 55)' }],
      ['h1', { fontSize: '20px', marginTop: '16px', marginBottom: '4px', marginLeft: '0px' }],
      ['#line', { color: 'rgb(185, 178, 163)', marginTop: '0px' }],
      ['#why', { color: 'rgb(224, 169, 109)', whiteSpace: 'pre-wrap', marginTop: '16px', overflowWrap: 'anywhere' }],
      ['#install', { marginTop: '20px' }],
      ['.cmd', { display: 'flex', columnGap: '8px', alignItems: 'stretch', justifyContent: 'center' }],
      ['code', { backgroundColor: 'rgb(13, 15, 19)', borderTopLeftRadius: '8px', fontSize: '14px',
        lineHeight: '19.6px', color: 'rgb(233, 228, 216)', userSelect: 'all', textAlign: 'left',
        overflowWrap: 'anywhere' }],
      ['#retry', { color: 'rgb(20, 23, 28)', backgroundColor: 'rgb(156, 207, 107)', borderTopStyle: 'none',
        borderTopLeftRadius: '8px', cursor: 'pointer', fontSize: '15px' }],
      ['#copy', { color: 'rgb(233, 228, 216)', backgroundColor: 'rgb(42, 47, 55)' }],
      ['.note', { marginTop: '12px', fontSize: '13px' }],
    ];
    for (const [sel, want] of table) assert.deepEqual(await css(sel, Object.keys(want)), want, sel);

    // Narrow windows shrink the picture to 70% of the width.
    await page.setViewportSize({ width: 400, height: 800 });
    assert.deepEqual(await css('main img', ['width']), { width: '280px' });

    // Only keyboard focus is outlined: after the mouse was used elsewhere, a click on Copy
    // leaves none, Tab on to Retry shows it. (The install call itself put the focus on Copy.)
    const outline = ['outlineStyle', 'outlineWidth', 'outlineColor', 'outlineOffset'];
    await page.mouse.click(5, 5);
    await page.click('#copy');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'copy');
    assert.equal((await css('#copy', outline)).outlineStyle, 'none');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'retry');
    assert.deepEqual(await css('#retry', outline),
      { outlineStyle: 'solid', outlineWidth: '2px', outlineColor: 'rgb(224, 169, 109)', outlineOffset: '2px' });
  });
});

describe('light and dark', () => {
  // A light page on a light desktop, the dark one on a dark desktop: background, text, message,
  // command and buttons change together.
  const looks = {
    dark: { html: 'dark', body: ['rgb(20, 23, 28)', 'rgb(233, 228, 216)'], why: 'rgb(224, 169, 109)',
      code: 'rgb(13, 15, 19)', retry: ['rgb(20, 23, 28)', 'rgb(156, 207, 107)'] },
    light: { html: 'light', body: ['rgb(245, 243, 238)', 'rgb(31, 29, 26)'], why: 'rgb(138, 69, 16)',
      code: 'rgb(235, 231, 222)', retry: ['rgb(255, 255, 255)', 'rgb(61, 110, 18)'] },
  };
  for (const [colorScheme, want] of Object.entries(looks)) {
    it(colorScheme, async () => {
      const { page } = await open({ colorScheme });
      await call(page, 'failed', 'Run `tarnix doctor`.');
      const got = await page.evaluate(() => {
        const s = (sel) => getComputedStyle(document.querySelector(sel));
        return {
          html: s('html').colorScheme,
          body: [s('body').backgroundColor, s('body').color],
          why: s('#why').color,
          code: s('#why code').backgroundColor,
          retry: [s('#retry').color, s('#retry').backgroundColor],
        };
      });
      assert.deepEqual(got, want);
    });
  }
});

describe('for people who do not see it', () => {
  // Each state as the program makes it, then what a user may do on it.
  const states = [
    { name: 'Looking on load', calls: [] },
    { name: 'Waking', calls: [['waking']] },
    { name: 'Install', calls: [['install', INSTALL_CMD]] },
    { name: 'Failed', calls: [['failed', FAIL_WHY]] },
    { name: "Failed with the server's last line", calls: [['failed', FAIL_WITH_OUTPUT]] },
    { name: 'Install with an empty command', calls: [['install', '']] },
    { name: 'Failed with an empty message', calls: [['failed', '']] },
    { name: 'Install after Copy', calls: [['install', INSTALL_CMD]], copy: true },
    { name: 'Failed after Retry', calls: [['failed', FAIL_WHY]], retry: true },
    { name: 'Install after Retry', calls: [['install', INSTALL_CMD]], retry: true },
  ];
  for (const { name, calls, copy, retry } of states) for (const colorScheme of ['dark', 'light']) {
    it(`axe-core finds nothing in ${name} (${colorScheme})`, async () => {
      const { page, errors } = await open({ clipboard: true, colorScheme });
      await page.route('http://retry.mirvane.invalid/**', (route) => route.abort('aborted'));
      for (const [fn, ...args] of calls) await call(page, fn, ...args);
      if (copy) {
        await page.click('#copy');
        await page.waitForFunction(() => document.getElementById('copy').textContent === 'Copied');
      }
      if (retry) {
        await page.click('#retry');
        await page.waitForFunction(() => getComputedStyle(document.getElementById('actions')).display === 'none');
      }
      const got = await axe(page);
      assert.deepEqual(got.violations, []);
      assert.deepEqual(got.incomplete, []);
      // It did look: the texts' contrast and the live region's attributes were checked.
      for (const rule of ['color-contrast', 'aria-allowed-attr', 'aria-valid-attr-value']) {
        assert.ok(got.passes.includes(rule), `${rule} in ${got.passes}`);
      }
      assert.deepEqual(errors, []);
    });
  }

  it('the state line is a polite status region; the Copy label is live too', async () => {
    const { page } = await open();
    await call(page, 'install', INSTALL_CMD);
    assert.deepEqual(await axNode(page, '#line'), {
      role: 'status', name: '', description: '', live: 'polite', atomic: true, relevant: 'additions text',
    });
    const copy = await axNode(page, '#copy');
    assert.deepEqual({ live: copy.live, name: copy.name }, { live: 'polite', name: 'Copy' });
  });

  // A screen reader speaks what changes inside a live region that is shown. The page is
  // watched for exactly that, after each step.
  it('announces each new state once, "Copied", and the answer to Retry', async () => {
    const { page, errors } = await open({ clipboard: true });
    await page.route('http://retry.mirvane.invalid/**', (route) => route.abort('aborted'));
    await page.evaluate(() => {
      window.__heard = [];
      const live = '[aria-live]:not([aria-live=off]), [role=status], [role=alert], [role=log]';
      new MutationObserver((records) => {
        const regions = new Set();
        for (const r of records) {
          const el = (r.target.nodeType === Node.ELEMENT_NODE ? r.target : r.target.parentElement).closest(live);
          if (el) regions.add(el);
        }
        for (const el of regions) if (el.checkVisibility()) window.__heard.push(`${el.id}: ${el.textContent}`);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    const heard = () => page.evaluate(() => window.__heard.splice(0));
    const steps = [
      [['waking'], [`line: ${WAKING.line}`]],
      [['waking'], []],
      [['failed', FAIL_WHY], [`line: ${FAILED.line}`]],
      // A repeat of the same call says nothing; another message is a new state.
      [['failed', FAIL_WHY], []],
      [['failed', FAIL_WITH_OUTPUT], [`line: ${FAILED.line}`]],
      [['install', INSTALL_CMD], [`line: ${INSTALL.line}`]],
      ['copy', ['copy: Copied']],
      [['install', INSTALL_CMD], []],
      ['retry', []],
      // After Retry the same answer is news: the user asked for it.
      [['install', INSTALL_CMD], [`line: ${INSTALL.line}`]],
      // A new command takes "Copied" back, and says so.
      [['install', 'another command'], [`line: ${INSTALL.line}`, 'copy: Copy']],
      ['copy', ['copy: Copied']],
      // Hidden with its panel, the label is reset silently.
      [['waking'], [`line: ${WAKING.line}`]],
    ];
    for (const [step, want] of steps) {
      if (step === 'copy') {
        await page.click('#copy');
        await page.waitForFunction(() => document.getElementById('copy').textContent === 'Copied');
      } else if (step === 'retry') {
        await page.click('#retry');
        await page.waitForFunction(() => getComputedStyle(document.getElementById('actions')).display === 'none');
      } else {
        await call(page, ...step);
      }
      assert.deepEqual(await heard(), want, JSON.stringify(step));
    }
    assert.deepEqual(errors, []);
  });

  it('the empty message paragraph is hidden, without moving anything', async () => {
    const { page } = await open();
    const why = async () => ({ ...(await axNode(page, '#why')),
      display: await page.evaluate(() => getComputedStyle(document.getElementById('why')).display) });
    const hidden = { ignored: true, display: 'block' };
    assert.deepEqual(await why(), hidden, 'on load');
    for (const [fn, ...args] of [['waking'], ['install', INSTALL_CMD], ['failed', ''], ['failed']]) {
      await call(page, fn, ...args);
      assert.deepEqual(await why(), hidden, fn);
    }
    await call(page, 'failed', FAIL_WHY);
    assert.deepEqual(await why(), { role: 'paragraph', name: '', description: '', display: 'block' });
    await call(page, 'waking');
    assert.deepEqual(await why(), hidden, 'waking after failed');
  });

  // When the focus lands on an action, its description says what it is about.
  it('Retry is described by the message, Copy by the command', async () => {
    const { page } = await open();
    await call(page, 'failed', FAIL_WITH_OUTPUT);
    const retry = await axNode(page, '#retry');
    // Read without the backticks that mark the command.
    assert.deepEqual([retry.name, retry.description], ['Retry', FAIL_WITH_OUTPUT.replace('\n', ' ').replaceAll('`', '')]);
    await call(page, 'install', INSTALL_CMD);
    const copy = await axNode(page, '#copy');
    assert.deepEqual([copy.name, copy.description], ['Copy', INSTALL_CMD]);
  });

  const focus = (page) =>
    page.evaluate(() => {
      const el = document.activeElement;
      return el === document.body ? '' : `${el.id}${el.matches(':focus-visible') ? ' (outlined)' : ''}`;
    });

  it('from the keyboard alone: copy, retry, and on to the next state', async () => {
    const { page, errors } = await open({ clipboard: true });
    const asked = [];
    await page.route('http://retry.mirvane.invalid/**', (route) => {
      asked.push(route.request().url());
      return route.abort('aborted');
    });
    const retried = async () => {
      const request = page.waitForRequest(RETRY_URL);
      await page.keyboard.press('Enter');
      await request;
      assert.equal(await focus(page), '');
    };

    await call(page, 'install', INSTALL_CMD);
    assert.equal(await focus(page), 'copy (outlined)');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('copy').textContent === 'Copied');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), INSTALL_CMD);
    await page.keyboard.press('Tab');
    assert.equal(await focus(page), 'retry (outlined)');
    await retried();
    // Still not installed: the focus is back on the command's button.
    await call(page, 'install', INSTALL_CMD);
    assert.equal(await focus(page), 'copy (outlined)');

    await call(page, 'waking');
    assert.equal(await focus(page), '');
    await call(page, 'failed', FAIL_WHY);
    assert.equal(await focus(page), 'retry (outlined)');
    await retried();
    await call(page, 'waking');
    assert.equal(await focus(page), '');
    await call(page, 'failed', FAIL_WITH_OUTPUT);
    assert.equal(await focus(page), 'retry (outlined)');
    assert.deepEqual(asked, [RETRY_URL, RETRY_URL]);
    assert.deepEqual(errors, []);
  });

  // The program repeats its last call after every page load; a repeat must not pull the
  // focus away from where the user put it.
  it('a repeat of the same call leaves the focus where the user put it', async () => {
    const { page } = await open();
    await call(page, 'install', INSTALL_CMD);
    await page.keyboard.press('Tab');
    assert.equal(await focus(page), 'retry (outlined)');
    await call(page, 'install', INSTALL_CMD);
    assert.equal(await focus(page), 'retry (outlined)');
    // A click on the page's background takes the focus from the buttons.
    await page.mouse.click(5, 5);
    await call(page, 'install', INSTALL_CMD);
    assert.equal(await focus(page), '');
    // A new state does move it.
    await call(page, 'failed', FAIL_WHY);
    assert.match(await focus(page), /^retry\b/);
    await page.mouse.click(5, 5);
    await call(page, 'failed', FAIL_WHY);
    assert.equal(await focus(page), '');
  });
});
