// Browser truth: every address that the library opens locally must take the
// browser to a host that the deciding entry allows. The host and port are
// those that node's WHATWG URL parser reads (with "http://" in front of an
// address without a scheme, as a browser puts it); the entry allows them when
// its host part (in front of its first '/'), read as a glob over host
// characters, matches: '*' stands for any run of them, and a "*." that begins
// the entry or follows a '.' also stands for nothing.
//   node host_truth.js HOST_TRUTH_CASES FOLDER [ADDRESSES]
'use strict';

const { execFileSync } = require('node:child_process');

const [helper, folder, addresses] = process.argv.slice(2);
if (!helper || !folder) {
  console.error('usage: node host_truth.js HOST_TRUTH_CASES FOLDER [ADDRESSES]');
  process.exit(2);
}

const output = execFileSync(helper, addresses ? [folder, addresses] : [folder], {
  maxBuffer: 1 << 30,
  encoding: 'latin1',
});

const DEFAULT_PORTS = { 'http:': '80', 'https:': '443', 'ws:': '80', 'wss:': '443', 'ftp:': '21' };
// Schemes under which a browser contacts a host; others have none.
const SPECIAL = new Set(['http:', 'https:', 'ws:', 'wss:', 'ftp:', 'file:']);
// Schemes that a browser takes as written: no host to contact.
const HOSTLESS = /^(javascript|mailto|data|about|blob):/i;

// The entry as the library reads it: folded, less "https://" then "http://",
// less one trailing '/'; its host part is what stands in front of its first '/'.
function hostPattern(entry) {
  let e = entry.toLowerCase();
  if (e.startsWith('https://')) e = e.slice(8);
  if (e.startsWith('http://')) e = e.slice(7);
  if (e.endsWith('/')) e = e.slice(0, -1);
  const slash = e.indexOf('/');
  return slash < 0 ? e : e.slice(0, slash);
}

const HOST_CHAR = '[a-z0-9._\\-:\\[\\]]';

function globRegex(pattern) {
  let source = '';
  for (let i = 0; i < pattern.length; ) {
    if (pattern[i] !== '*') {
      source += pattern[i].replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
      ++i;
      continue;
    }
    const begins = i === 0 || pattern[i - 1] === '.';
    while (pattern[i] === '*') ++i;
    if (begins && pattern[i] === '.') {
      source += `(?:${HOST_CHAR}*\\.)?`;
      ++i;
    } else {
      source += `${HOST_CHAR}*`;
    }
  }
  return new RegExp(`^${source}$`);
}

// The host and port the browser contacts for an address; null when it
// contacts none (no valid URL, or a scheme without a host). An address that
// begins with a scheme under which a browser contacts a host is read as
// written; any other gets "http://" in front ("google.com:1@x" too).
function contacted(address) {
  const scheme = /^[\x00-\x20]*([a-z][a-z0-9+.-]*):/i.exec(address);
  let url = null;
  try {
    if (scheme && SPECIAL.has(`${scheme[1].toLowerCase()}:`)) url = new URL(address);
    else if (scheme && HOSTLESS.test(`${scheme[1]}:`)) return null;
    else url = new URL(`http://${address}`);
  } catch {
    return null;
  }
  if (!url.hostname) return null;
  const ports = url.port ? [url.port] : [DEFAULT_PORTS[url.protocol]].filter(Boolean);
  return { host: url.hostname, candidates: [url.hostname, ...ports.map((p) => `${url.hostname}:${p}`)] };
}

const entries = [];
let tried = 0;
let checks = 0;
let local = 0;
let hostless = 0;
const outside = [];
for (const line of output.split('\n')) {
  if (line.startsWith('E ')) {
    const [, index, ...rest] = line.split(' ');
    const entry = rest.join(' ');
    entries[Number(index)] = { entry, regex: globRegex(hostPattern(entry)) };
  } else if (line.startsWith('L ')) {
    const [, index, hex] = line.split(' ');
    const address = Buffer.from(hex, 'hex').toString('utf8');
    const { entry, regex } = entries[Number(index)];
    ++local;
    const target = contacted(address);
    if (target === null) {
      ++hostless;
      continue;
    }
    if (!target.candidates.some((c) => regex.test(c)))
      outside.push(`${JSON.stringify(address)} opens locally by ${entry}, the browser goes to ${target.candidates[0]}`);
  } else if (line.startsWith('T ')) {
    [tried, checks] = line.split(' ').slice(1).map(Number);
  }
}

console.log(`addresses tried: ${tried}, (address, entry) checks: ${checks}`);
console.log(`local verdicts: ${local} (${hostless} of them with no host to contact)`);
console.log(`hosts outside the entry: ${outside.length}`);
for (const line of outside.slice(0, 40)) console.log(`  ${line}`);
if (tried === 0 || local === 0) {
  console.log('the generator gave no local verdict: nothing was checked');
  process.exit(1);
}
process.exit(outside.length === 0 ? 0 : 1);
