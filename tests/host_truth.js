// Browser truth: every address that the library opens locally must take the
// browser to a host, and a path, that the deciding entry allows; and every
// address's decision record must name the origin that the browser contacts.
// The browser's reading is node's WHATWG URL parser: an address with a
// scheme under which a browser contacts a host, or one without any, is read
// as written; any other gets "http://" in front, as a browser puts it
// ("example.com:8080/x", "google.com:1@x"); blanks and control bytes at
// both ends are dropped first.
//
// An entry allows a host when its host part (in front of its first '/'),
// read as a glob over host characters, matches the host or the host and
// port: '*' stands for any run of them, and a "*." that begins the entry or
// follows a '.' also stands for nothing. An entry whose host part (less a
// port) is digits, '.' and '*' only allows IPv4 addresses only. An entry
// with a path part allows the paths (with query and fragment) that its path
// part, read as a glob, matches: '*' stands for anything, slashes at the
// end are optional, and a trailing "/*" may be missing.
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
// Schemes under which a browser contacts a host, and schemes that it takes
// as written with no host to contact: both are read as written.
const AS_WRITTEN = new Set([
  'http:', 'https:', 'ws:', 'wss:', 'ftp:', 'file:',
  'javascript:', 'mailto:', 'data:', 'about:', 'blob:',
]);

// The entry as the library reads it: folded, less "https://" then "http://",
// less one trailing '/'.
function normalizedEntry(entry) {
  let e = entry.toLowerCase();
  if (e.startsWith('https://')) e = e.slice(8);
  if (e.startsWith('http://')) e = e.slice(7);
  if (e.endsWith('/')) e = e.slice(0, -1);
  return e;
}

const HOST_CHAR = '[a-z0-9._\\-:\\[\\]]';
const escape = (c) => c.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

function hostRegex(pattern) {
  let source = '';
  for (let i = 0; i < pattern.length; ) {
    if (pattern[i] !== '*') {
      source += escape(pattern[i]);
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

function pathRegex(path) {
  const glob = (text) => [...text].map((c) => (c === '*' ? '.*' : escape(c))).join('');
  const source = path.endsWith('/*') ? `${glob(path.slice(0, -2))}(?:/.*)?` : glob(path);
  return new RegExp(`^${source}/*$`, 's');
}

function readEntry(entry) {
  const normalized = normalizedEntry(entry);
  const slash = normalized.indexOf('/');
  const host = slash < 0 ? normalized : normalized.slice(0, slash);
  const bare = host.split(':')[0];
  return {
    entry,
    host: hostRegex(host),
    ipv4Only: /[0-9]/.test(bare) && /^[0-9.*]*$/.test(bare),
    path: slash < 0 ? null : pathRegex(normalized.slice(slash)),
  };
}

// The URL that the browser reads for an address; null where it reads none.
function browserUrl(address) {
  const trimmed = address.replace(/^[\x00-\x20]+|[\x00-\x20]+$/g, '');
  const scheme = /^([a-z][a-z0-9+.-]*):/i.exec(trimmed.replace(/[\t\n\r]/g, ''));
  try {
    if (scheme && AS_WRITTEN.has(`${scheme[1].toLowerCase()}:`)) return new URL(trimmed);
    return new URL(`http://${trimmed}`);
  } catch {
    return null;
  }
}

const entries = [];
const seen = [];  // address index -> { address, url }
let tried = 0;
let checks = 0;
let local = 0;
let hostless = 0;
let idna = 0;
let idnaDiffer = 0;
const foreign = [];
const origins = [];
for (const line of output.split('\n')) {
  const fields = line.split(' ');
  if (fields[0] === 'E') {
    entries[Number(fields[1])] = readEntry(fields.slice(2).join(' '));
  } else if (fields[0] === 'A') {
    const [, index, hex, recorded, leftToIdna] = fields;
    const address = Buffer.from(hex, 'hex').toString('utf8');
    const url = browserUrl(address);
    const origin = url === null ? 'null' : url.origin;
    seen[Number(index)] = { address, url };
    if (leftToIdna === '1') {
      ++idna;
      if (recorded !== origin) ++idnaDiffer;
    } else if (recorded !== origin) {
      origins.push(`${JSON.stringify(address)}: the record names ${recorded}, the browser ${origin}`);
    }
  } else if (fields[0] === 'L') {
    const entry = entries[Number(fields[1])];
    const { address, url } = seen[Number(fields[2])];
    ++local;
    if (url === null || !url.hostname) {
      ++hostless;
      continue;
    }
    const port = url.port || DEFAULT_PORTS[url.protocol];
    const candidates = [url.hostname, ...(port ? [`${url.hostname}:${port}`] : [])];
    const rest = url.pathname + url.search + url.hash;
    let wrong = null;
    if (!candidates.some((c) => entry.host.test(c))) wrong = `the host ${url.host}`;
    else if (entry.ipv4Only && !/^\d+\.\d+\.\d+\.\d+$/.test(url.hostname)) wrong = `the name ${url.hostname}`;
    else if (entry.path && !entry.path.test(rest)) wrong = `the path ${rest} of ${url.host}`;
    if (wrong) foreign.push(`${JSON.stringify(address)} opens locally by ${entry.entry}; the browser asks for ${wrong}`);
  } else if (fields[0] === 'T') {
    [tried, checks] = fields.slice(1).map(Number);
  }
}

console.log(`addresses generated: ${tried}, (address, entry) checks: ${checks}`);
console.log(`local verdicts: ${local} (${hostless} of them with no host to contact)`);
console.log(`foreign hosts or paths: ${foreign.length}`);
for (const line of foreign.slice(0, 40)) console.log(`  ${line}`);
console.log(`record origins that differ from the browser's: ${origins.length}`);
for (const line of origins.slice(0, 40)) console.log(`  ${line}`);
console.log(`records whose host is given as written, for the browser's international names: ${idna} ` +
            `(${idnaDiffer} of them differ from the browser's origin)`);
if (tried === 0 || local === 0) {
  console.log('the generator gave no local verdict: nothing was checked');
  process.exit(1);
}
process.exit(foreign.length === 0 && origins.length === 0 ? 0 : 1);
