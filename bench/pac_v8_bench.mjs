// FindProxyForURL of the PAC template in V8 (the engine of Chromium's PAC
// resolver), with domain tables of growing size. Run: node bench/pac_v8_bench.mjs
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const templatePath = fileURLToPath(new URL("../assets/pac/proxy.pac", import.meta.url));
const template = readFileSync(templatePath, "utf8");

// The helpers a PAC engine provides (the template uses none of them, but a
// script is evaluated with them in scope).
const helpers = `
function isPlainHostName(h) { return h.indexOf(".") < 0; }
function dnsDomainIs(h, d) { return h.length >= d.length && h.substring(h.length - d.length) === d; }
`;

function table(count) {
  const parts = [];
  for (let i = 0; i < count; ++i) parts.push(`"site${i}.example${i % 97}.com":1`);
  return "{" + parts.join(",") + "}";
}

const hosts = [
  ["https://a.b.c.unlisted-host.org/path", "a.b.c.unlisted-host.org"],
  ["https://www.site42.example42.com/", "www.site42.example42.com"],
  ["http://intranet/", "intranet"],
  ["http://192.168.1.1/", "192.168.1.1"],
];

for (const count of [500, 5000, 50000]) {
  const script = template.replaceAll("__PROXY__", "PROXY 127.0.0.1:20809").replaceAll("__GFW_DOMAINS_JS__", table(count));
  const context = vm.createContext({});
  vm.runInContext(helpers + script, context);
  const find = context.FindProxyForURL;
  for (const [url, host] of hosts) {
    for (let i = 0; i < 100000; ++i) find(url, host); // warm up
    const calls = 2000000;
    const start = process.hrtime.bigint();
    let sink = 0;
    for (let i = 0; i < calls; ++i) sink += find(url, host).length;
    const ns = Number(process.hrtime.bigint() - start) / calls;
    console.log(`${String(count).padStart(6)} domains  ${host.padEnd(28)} ${ns.toFixed(1).padStart(7)} ns/call  (${find(url, host)})${sink < 0 ? "!" : ""}`);
  }
}
