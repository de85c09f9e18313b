import { load_puppeteer, serve_file, launch_browser } from './browser.mjs';
const puppeteer = await load_puppeteer();
const file = process.argv[2];
for (const engine of ['firefox', 'chromium']) {
  const browser = engine === 'firefox' ? await puppeteer.launch({ browser: 'firefox', executablePath: '/usr/bin/firefox-esr', headless: true }) : await launch_browser();
  const server = await serve_file(file);
  const page = await browser.newPage();
  page.on('console', (m) => console.log(engine, 'console', m.type(), m.text()));
  page.on('pageerror', (e) => console.log(engine, 'pageerror', e.message));
  page.on('request', (r) => console.log(engine, 'request', r.url().slice(0, 60)));
  await page.evaluateOnNewDocument(() => document.addEventListener('securitypolicyviolation', (e) => console.error('violation ' + e.effectiveDirective + ' ' + e.blockedURI.slice(0, 40))));
  await page.goto(server.url);
  await new Promise(r => setTimeout(r, 1500));
  console.log(engine, await page.evaluate(() => document.documentElement.dataset.state), 'server', server.requests);
  await page.close(); await browser.close(); await server.close();
}
