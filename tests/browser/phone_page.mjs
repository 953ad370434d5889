// Opens the phone page in Debian's Chromium, headless, at a phone's size, and reports what it
// sees as JSON lines on standard output, for the C++ test that runs it:
//   {"event":"opened", "url":..., "token_in_url":bool, "cookie":{...}}  (never the token)
//   {"event":"figures", "ms":..., "turns":..., "status":..., "connection":...}  every 500 ms
//   {"event":"shot", "path":...}
// Usage: node phone_page.mjs URL SECONDS SCREENSHOT_PATH
// The URL carries the token: it is never printed, nor is the cookie's value.
import puppeteer from "puppeteer-core";

const [url, seconds, shotPath] = process.argv.slice(2);
const say = (object) => process.stdout.write(JSON.stringify(object) + "\n");

const browser = await puppeteer.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: [
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ],
});
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 1 });
  await page.goto(url, { waitUntil: "load" });
  const cookies = await browser.cookies();
  const cookie = cookies.find((c) => c.name === "velkarin_token");
  const shownUrl = page.url();
  say({
    event: "opened",
    url: shownUrl.replace(/t=[^&]*/, "t=…"),
    token_in_url: /[?&]t=/.test(shownUrl),
    cookie: cookie
      ? { httpOnly: cookie.httpOnly, sameSite: cookie.sameSite, path: cookie.path }
      : null,
    script_sees_cookie: await page.evaluate(() => document.cookie.includes("velkarin_token")),
  });
  const end = Date.now() + Number(seconds) * 1000;
  while (Date.now() < end) {
    const figures = await page.evaluate(() => ({
      turns: document.getElementById("turns")?.textContent ?? null,
      status: document.getElementById("status")?.textContent ?? null,
      connection: document.getElementById("connection")?.textContent ?? null,
    }));
    say({ event: "figures", ms: Date.now(), ...figures });
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
  await page.screenshot({ path: shotPath });
  say({ event: "shot", path: shotPath });
} finally {
  await browser.close();
}
