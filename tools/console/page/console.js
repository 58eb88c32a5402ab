// The console's page: plain DOM, no framework. Every text that comes from a
// device, a file or the device list is set as textContent, never as markup.
'use strict';

const TAGS = ['INF', 'PLU', 'TMT', 'TMS', 'SCP', 'UNT', 'CLS', 'SAL', 'BAR', 'LCK', 'LOG',
  'RLK', 'DPT', 'FID', 'VIP', 'TIM', 'WUT', 'PWT', 'LAB', 'REP', 'ORP'];
const RECORDS_PAGE = 100;
// As the event stream's retry: tells.
const STREAM_RETRY_MS = 2000;
const $ = (id) => document.getElementById(id);

// The token travels in the URL's fragment (never sent to the server), is
// kept for this tab and taken out of the address bar. A console whose token
// came from a file or the environment prints no such URL: the page asks for
// the token when the console answers 401.
let token = (() => {
  const match = /(?:^#|&)token=([^&]*)/.exec(location.hash);
  if (match) {
    sessionStorage.setItem('yotsync-token', decodeURIComponent(match[1]));
    history.replaceState(null, '', location.pathname);
  }
  return sessionStorage.getItem('yotsync-token') || '';
})();

function headers(extra) {
  const h = Object.assign({}, extra || {});
  if (token) h.Authorization = 'Bearer ' + token;
  return h;
}

function askForToken() {
  $('token-message').textContent = token ? 'the console refused this token'
    : 'this console asks for its token';
  if ($('token-form').hidden) {
    $('token-form').hidden = false;
    $('token-input').focus();
  }
}

function useToken(event) {
  event.preventDefault();
  token = $('token-input').value.trim();
  $('token-input').value = '';
  sessionStorage.setItem('yotsync-token', token);
  $('token-form').hidden = true;
  loadDevices();
  loadFiles();
  loadHistory();
}

async function api(method, path, body, type) {
  const options = { method, headers: headers() };
  if (body !== undefined) {
    options.headers['Content-Type'] = type || 'application/json';
    options.body = type ? body : JSON.stringify(body);
  }
  const response = await fetch(path, options);
  if (response.status === 401) askForToken();
  let data = null;
  try { data = await response.json(); } catch (e) { data = null; }
  return { ok: response.ok, status: response.status, data };
}

function cell(row, text) {
  const td = document.createElement('td');
  td.textContent = text === null || text === undefined ? '' : String(text);
  row.appendChild(td);
  return td;
}

function button(text, onClick) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = text;
  b.addEventListener('click', onClick);
  return b;
}

function showList(list, items) {
  list.replaceChildren();
  for (const text of items) {
    const li = document.createElement('li');
    li.textContent = text;
    list.appendChild(li);
  }
}

function errorTexts(data, fallback) {
  if (data && Array.isArray(data.errors)) {
    return data.errors.map((e) => e.message);
  }
  if (data && data.error) return [data.error];
  return [fallback];
}

function status(text) { $('status').textContent = text; }

// "1 device", "2 devices".
function counted(n, one, many) { return n + ' ' + (n === 1 ? one : many || one + 's'); }

// A time of the console (UTC) in the operator's own zone and notation.
function localTime(text) {
  if (!text) return '';
  const time = new Date(text);
  return isNaN(time.getTime()) ? text : time.toLocaleString();
}

// A device's state in plain words, the exchange's own name beside.
const STATE_WORDS = {
  waiting: 'waiting', created: 'connecting', sent: 'command sent', streaming: 'sending lines',
  receiving: 'receiving records', 'end sent': 'waiting for the device to confirm',
  finished: 'finished', closed: 'closing', failed: 'not finished',
};
function stateText(state) {
  const words = STATE_WORDS[state];
  if (!words) return state;  // "retrying (attempt 2 of 3)" is words already
  return words === state ? words : words + ' (' + state + ')';
}

// Why a device did not finish, in words, the system's own text beside.
const REASON_WORDS = [
  [/Connection refused/i, 'the device refused the connection: is it on, at this address and port?'],
  [/Connection reset/i, 'the device broke the connection off'],
  [/timed out|time-out|timeout/i, 'the device did not answer in time'],
  [/No route|unreachable/i, 'the device cannot be reached on the network'],
  [/^interrupted$/, 'stopped before the end'],
];
function reasonText(reason) {
  if (!reason) return '';
  for (const [pattern, words] of REASON_WORDS) {
    if (pattern.test(reason)) return words + ' (' + reason + ')';
  }
  return reason;
}

// ---- devices
let devices = [];

async function loadDevices() {
  const r = await api('GET', '/api/devices');
  if (!r.ok) {
    // A missing token is asked for above the sections, not told here.
    if (r.status !== 401) showList($('device-errors'), errorTexts(r.data, 'the devices could not be read'));
    return;
  }
  devices = r.data;
  const body = $('device-table').tBodies[0];
  // The list is made anew below: the search applies to it again.
  setTimeout(filterDevices, 0);
  body.replaceChildren();
  const choice = $('run-devices');
  choice.replaceChildren();
  const lines = [];
  for (const d of devices) {
    const row = body.insertRow();
    cell(row, d.name); cell(row, d.address); cell(row, d.port);
    const option = document.createElement('option');
    option.value = d.name;
    option.textContent = d.name;
    choice.appendChild(option);
    const address = d.address.includes(':') ? '[' + d.address + ']' : d.address;
    const named = d.name !== address + ':' + d.port;
    lines.push(address + ':' + d.port + (named ? ' ' + d.name : ''));
  }
  if (document.activeElement !== $('hosts-text')) $('hosts-text').value = lines.join('\n');
}

// The device picker: the names holding the search text, in any letter case.
function filterDevices() {
  const wanted = $('device-search').value.trim().toLowerCase();
  for (const option of $('run-devices').options) {
    option.hidden = wanted !== '' && !option.value.toLowerCase().includes(wanted);
  }
}

function chooseShown() {
  for (const option of $('run-devices').options) option.selected = !option.hidden;
}

async function saveDevices() {
  const r = await api('PUT', '/api/devices', { hosts: $('hosts-text').value });
  if (!r.ok) {
    showList($('device-errors'), errorTexts(r.data, 'the devices were not saved'));
    return;
  }
  showList($('device-errors'), []);
  status('devices saved: ' + r.data.length);
  await loadDevices();
}

// ---- the shop's names of the fields, per category
let fieldMaps = {};

async function loadFields() {
  const r = await api('GET', '/api/fields');
  if (!r.ok) return;
  fieldMaps = r.data || {};
  showFieldNames();
}

function showFieldNames() {
  const map = fieldMaps[$('csv-category').value.trim().toUpperCase()] || {};
  $('field-names').value = Object.entries(map).sort((a, b) => a[1] - b[1])
    .map(([name, number]) => name + '=' + number).join(', ');
}

// The name the shop gave field `number` of `category`, or ''.
function fieldName(category, number) {
  const map = fieldMaps[category] || {};
  for (const [name, n] of Object.entries(map)) if (n === number) return name;
  return '';
}

async function saveFields() {
  const r = await api('PUT', '/api/fields', {
    category: $('csv-category').value.trim().toUpperCase(), fields: $('field-names').value });
  if (!r.ok) { showList($('field-errors'), errorTexts(r.data, 'the names were not saved')); return; }
  showList($('field-errors'), []);
  fieldMaps = r.data;
  showFieldNames();
  status('field names saved');
}

// ---- files
let files = [];
let droppedCsv = null;

async function loadFiles() {
  const r = await api('GET', '/api/files');
  if (!r.ok) return;
  files = r.data;
  const body = $('file-table').tBodies[0];
  body.replaceChildren();
  const names = $('file-names');
  names.replaceChildren();
  for (const f of files) {
    const row = body.insertRow();
    cell(row, f.name); cell(row, f.category); cell(row, f.kind); cell(row, f.lines); cell(row, f.size);
    cell(row, checkText(f.check));
    const td = cell(row, '');
    td.appendChild(button('Records of ' + f.name, () => showRecords(f.name, f.category, 0)));
    const option = document.createElement('option');
    option.value = f.name;
    names.appendChild(option);
  }
}

// What the check before a download says of a data file, in words.
function checkText(check) {
  if (!check) return '';
  const issues = check.issues.map((i) => (i.line ? 'line ' + i.line + ': ' : '') + i.message);
  if (check.refused) return 'refused: ' + issues.join('; ');
  return check.lines + ' lines to send' + (issues.length ? '; ' + issues.join('; ') : '');
}

function takeCsv(file) {
  droppedCsv = file;
  if (file) {
    const stem = file.name.replace(/\.[^.]*$/, '');
    // A name of the workspace: any script, without what no file name holds.
    const plain = stem.replace(/[\/\\:*?"<>|\u0000-\u001f\u007f]/g, '_').replace(/^\.+/, '');
    $('csv-name').value = (plain || 'data') + '.txt';
    status('CSV chosen: ' + file.name);
  }
}

async function buildFile() {
  const file = droppedCsv || $('csv-file').files[0];
  if (!file) { showList($('build-errors'), ['choose or drop a CSV file first']); return; }
  // The file's bytes as they are: the build reads GBK, UTF-8 and UTF-16 as
  // `yotsync build` does; decoding them here would change them.
  const bytes = await file.arrayBuffer();
  const name = $('csv-name').value;
  const category = $('csv-category').value;
  // The refusals name the operator's own file and its rows.
  const path = '/api/files?name=' + encodeURIComponent(name) + '&category=' + encodeURIComponent(category) +
    '&source=' + encodeURIComponent(file.name);
  const r = await api('POST', path, bytes, 'text/csv');
  if (!r.ok) {
    showList($('build-errors'), errorTexts(r.data, 'the file was not built'));
    status('the CSV was refused');
    return;
  }
  showList($('build-errors'), (r.data.warnings || []).map((w) => w.message));
  status('built ' + r.data.name);
  $('run-file').value = r.data.name;
  $('run-category').value = r.data.category;
  await loadFiles();
}

// ---- runs and their progress
let currentRun = null;
let streamAbort = null;
// From this many devices on, each is a cell of a grid rather than a bar.
const COMPACT_FROM = 60;
const FAILED_LISTED = 20;
let compact = false;
let states = [];
let rows = new Map();
let samples = [];

function resetProgress(id) {
  currentRun = id;
  states = [];
  rows = new Map();
  samples = [];
  $('bars').replaceChildren();
  $('failed-list').replaceChildren();
  $('result-table').tBodies[0].replaceChildren();
  $('result-warnings').replaceChildren();
  $('run-label').textContent = 'of run ' + id;
  drawChart();
}

function barRow(index, device) {
  if (compact) {
    // Many devices: a cell each, its state in its colour and its name.
    const cellOf = document.createElement('span');
    cellOf.className = 'cell';
    cellOf.setAttribute('role', 'img');
    $('bars').appendChild(cellOf);
    const entry = { row: cellOf, bar: null, count: null, device };
    rows.set(index, entry);
    return entry;
  }
  const row = document.createElement('div');
  row.className = 'bar';
  const label = document.createElement('span');
  label.className = 'name';
  label.textContent = device;
  const bar = document.createElement('progress');
  bar.max = 1;
  bar.value = 0;
  bar.setAttribute('aria-label', device);
  const count = document.createElement('span');
  count.className = 'count';
  row.append(label, bar, count);
  $('bars').appendChild(row);
  const entry = { row, bar, count, device };
  rows.set(index, entry);
  return entry;
}

function applyChange(change) {
  states[change.i] = change;
  const entry = rows.get(change.i) || barRow(change.i, change.device);
  const total = change.total || 0;
  const text = change.count + '/' + (total > 0 ? total : '?') + ' ' + stateText(change.state);
  entry.row.dataset.state = change.ok === false ? 'failed' : change.ok ? 'done' : 'running';
  if (!entry.bar) {
    const label = change.device + ': ' + (change.ok === false ? reasonText(change.reason) : text);
    entry.row.title = label;
    entry.row.setAttribute('aria-label', label);
    return;
  }
  entry.bar.max = total > 0 ? total : 1;
  entry.bar.value = total > 0 ? Math.min(change.count, total) : (change.ok ? 1 : 0);
  entry.count.textContent = text;
}

function showSummary() {
  let done = 0, failed = 0, waiting = 0, running = 0;
  const failedNames = [];
  for (const s of states) {
    if (!s) continue;
    if (s.ok === true) done++;
    else if (s.ok === false) { failed++; failedNames.push(s.device + ': ' + reasonText(s.reason)); }
    else if (s.state === 'waiting') waiting++;
    else running++;
  }
  $('summary').textContent = counted(states.length, 'device') + ': ' + running + ' running, ' + waiting +
    ' waiting, ' + done + ' finished, ' + failed + ' not finished';
  // The ones that did not finish come first, each with its reason; beyond
  // the first few they are counted, not listed.
  const more = failedNames.length - FAILED_LISTED;
  showList($('failed-list'), more > 0
    ? failedNames.slice(0, FAILED_LISTED).concat(['and ' + more + ' more not finished'])
    : failedNames);
  const bars = $('bars');
  for (const [index, entry] of rows) {
    if (states[index] && states[index].ok === false && !entry.first) {
      bars.insertBefore(entry.row, bars.firstChild);
      entry.first = true;
    }
  }
}

function drawChart() {
  const canvas = $('chart');
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, canvas.width, canvas.height);
  g.strokeStyle = '#888';
  g.strokeRect(0.5, 0.5, canvas.width - 1, canvas.height - 1);
  if (samples.length < 2) return;
  const rates = [];
  for (let i = 1; i < samples.length; i++) {
    const dt = samples[i].t - samples[i - 1].t;
    rates.push({ t: samples[i].t, r: dt > 0 ? (samples[i].lines - samples[i - 1].lines) / dt : 0 });
  }
  const maxR = Math.max(1, ...rates.map((x) => x.r));
  const maxT = Math.max(1e-3, samples[samples.length - 1].t);
  // One bar per interval between two events: its width the interval, its
  // height the lines per second in it.
  g.fillStyle = '#1565c0';
  const w = canvas.width - 10;
  const h = canvas.height - 25;
  for (let i = 0; i < rates.length; i++) {
    const t0 = samples[i].t;
    const x0 = 5 + (t0 / maxT) * w;
    const x1 = 5 + (rates[i].t / maxT) * w;
    const bh = (rates[i].r / maxR) * h;
    g.fillRect(x0, canvas.height - 5 - bh, Math.max(1, x1 - x0 - 1), bh);
  }
  g.fillStyle = '#333';
  g.font = '11px sans-serif';
  g.fillText(Math.round(maxR) + ' lines/s', 8, 14);
  g.fillText(maxT.toFixed(1) + ' s', canvas.width - 50, 14);
  const last = rates[rates.length - 1].r;
  $('rate').textContent = Math.round(last) + ' lines/s now, ' + Math.round(maxR) + ' at most';
}

// The event stream read with fetch, so that the token goes in a header.
async function follow(id) {
  if (streamAbort) streamAbort.abort();
  const abort = new AbortController();
  streamAbort = abort;
  resetProgress(id);
  $('stop-run').disabled = false;
  let response;
  try {
    response = await fetch('/api/runs/' + id + '/events', { headers: headers(), signal: abort.signal });
  } catch (e) { return; }
  if (response.status === 401) askForToken();
  if (response.status === 404) { $('stop-run').disabled = true; return; }
  if (!response.ok || !response.body) {
    if (streamAbort === abort) setTimeout(() => { if (streamAbort === abort) follow(id); }, STREAM_RETRY_MS);
    return;
  }
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  let ended = false;
  while (!ended) {
    let chunk;
    try { chunk = await reader.read(); } catch (e) { break; }
    if (chunk.done) break;
    buffer += decoder.decode(chunk.value, { stream: true });
    let cut;
    while ((cut = buffer.indexOf('\n\n')) >= 0) {
      const block = buffer.slice(0, cut);
      buffer = buffer.slice(cut + 2);
      let event = 'message', data = '';
      for (const line of block.split('\n')) {
        if (line.startsWith('event: ')) event = line.slice(7);
        else if (line.startsWith('data: ')) data += line.slice(6);
      }
      const payload = data ? JSON.parse(data) : {};
      if (event === 'progress') {
        if (!states.length) {
          compact = payload.devices >= COMPACT_FROM;
          $('bars').classList.toggle('compact', compact);
        }
        for (const change of payload.changed) applyChange(change);
        samples.push({ t: payload.seconds, lines: payload.lines });
        showSummary();
        drawChart();
      } else if (event === 'end') {
        ended = true;
        status('run ' + id + ' ' + payload.outcome);
      }
    }
  }
  if (!ended && streamAbort === abort) {
    // The stream broke while the run goes on (the console restarted, the
    // network dropped): follow it again; its first event holds every device.
    status('run ' + id + ': connection lost, reconnecting');
    setTimeout(() => { if (streamAbort === abort) follow(id); }, STREAM_RETRY_MS);
    return;
  }
  if (streamAbort === abort) $('stop-run').disabled = true;
  if (ended) { await showResult(id); await loadHistory(); await loadFiles(); }
}

// A run is the console's, not the tab's: a page opened or reloaded while one
// goes on follows it from its start and can stop it.
async function resumeRun() {
  const r = await api('GET', '/api/runs?outcome=running&limit=1');
  if (!r.ok || !r.data.length) return;
  const run = r.data[0];
  status('run ' + run.id + ' going on');
  follow(run.id);
}

async function startRun(event) {
  event.preventDefault();
  const chosen = Array.from($('run-devices').selectedOptions).map((o) => o.value);
  const request = {
    command: $('run-command').value,
    category: $('run-category').value,
    file: $('run-file').value,
    devices: chosen.length ? chosen : 'all',
    parallel: Number($('run-parallel').value) || 0,
    retries: Number($('run-retries').value) || 0,
  };
  if (request.command === 'clear') delete request.file;
  const r = await api('POST', '/api/runs', request);
  if (!r.ok) { showList($('run-errors'), errorTexts(r.data, 'the run did not start')); return; }
  showList($('run-errors'), []);
  status('run ' + r.data.id + ' started');
  follow(r.data.id);
}

async function stopRun() {
  if (currentRun === null) return;
  const r = await api('POST', '/api/runs/' + currentRun + '/stop');
  if (!r.ok) showList($('run-errors'), errorTexts(r.data, 'the run could not be stopped'));
}

async function showResult(id) {
  const r = await api('GET', '/api/runs/' + id);
  if (!r.ok) return;
  const doc = r.data;
  const body = $('result-table').tBodies[0];
  body.replaceChildren();
  $('result-title').textContent = 'Result of run ' + id + ': ' + doc.outcome;
  // What the check of the data file told before any device was contacted.
  showList($('result-warnings'), doc.warnings || []);
  // The history could not take the result yet: it is kept and written again.
  $('result-problem').textContent = doc.historyProblem || '';
  $('result-problem').hidden = !doc.historyProblem;
  if (doc.historyProblem) setTimeout(() => { if (currentRun === id) showResult(id); }, 5000);
  // The result document says "result": "ok"; the history says "ok": true.
  const list = (doc.devices || []).map((d) =>
    Object.assign({}, d, { ok: d.ok !== undefined ? d.ok : d.result === 'ok' }));
  // Those that did not finish first.
  list.sort((a, b) => Number(a.ok) - Number(b.ok));
  for (const d of list) {
    const row = body.insertRow();
    row.dataset.ok = String(d.ok);
    cell(row, d.name || d.address);
    cell(row, d.address);
    cell(row, d.ok ? 'finished' : 'not finished');
    cell(row, d.count + '/' + d.total);
    cell(row, d.attempts);
    cell(row, reasonText(d.reason));
  }
  if (doc.outcome === 'refused' || doc.outcome === 'error') {
    const row = body.insertRow();
    cell(row, ''); cell(row, ''); cell(row, doc.outcome); cell(row, ''); cell(row, '');
    cell(row, doc.message);
  }
}

// ---- history
async function loadHistory(event) {
  if (event) event.preventDefault();
  const params = new URLSearchParams();
  if ($('history-device').value) params.set('device', $('history-device').value);
  if ($('history-outcome').value) params.set('outcome', $('history-outcome').value);
  params.set('limit', '50');
  const r = await api('GET', '/api/runs?' + params.toString());
  if (!r.ok) return;
  const body = $('history-table').tBodies[0];
  body.replaceChildren();
  for (const run of r.data) {
    const row = body.insertRow();
    row.dataset.outcome = run.outcome;
    cell(row, run.id); cell(row, run.command); cell(row, run.category); cell(row, run.file);
    cell(row, localTime(run.started)); cell(row, run.outcome);
    cell(row, run.deviceCount + (run.failed ? ' (' + run.failed + ' not finished)' : ''));
    const td = cell(row, '');
    td.appendChild(button('Result of run ' + run.id, () => showResult(run.id)));
  }
}

// ---- records of an upload
async function showRecords(name, category, offset) {
  const params = new URLSearchParams({ offset: String(offset), limit: String(RECORDS_PAGE) });
  if (category) params.set('category', category);
  const r = await api('GET', '/api/files/' + encodeURIComponent(name) + '/records?' + params.toString());
  $('records-label').textContent = 'of ' + name;
  const table = $('records-table');
  table.tHead.replaceChildren();
  table.tBodies[0].replaceChildren();
  if (!r.ok) { $('records-info').textContent = errorTexts(r.data, 'the file could not be read').join('; '); return; }
  const data = r.data;
  $('records-info').textContent = data.total + ' records (' + data.category + '), from ' + (data.offset + 1);
  let width = 0;
  for (const rec of data.records) width = Math.max(width, (rec.fields || []).length);
  const head = table.tHead.insertRow();
  const th = document.createElement('th');
  th.textContent = 'row';
  head.appendChild(th);
  for (let c = 1; c <= width; c++) {
    const h = document.createElement('th');
    h.scope = 'col';
    // The shop's name of the field, its number beside.
    const named = fieldName(data.category, c);
    h.textContent = named ? named + ' (' + c + ')' : String(c);
    head.appendChild(h);
  }
  for (const rec of data.records) {
    const row = table.tBodies[0].insertRow();
    cell(row, rec.row);
    for (const field of rec.fields || [rec.raw]) cell(row, field);
    for (const sub of rec.subItems || []) {
      const subRow = table.tBodies[0].insertRow();
      subRow.className = 'sub';
      cell(subRow, '');
      for (const field of sub) cell(subRow, field);
    }
  }
  showList($('records-skipped'), (data.skipped || []).map((s) => s.message));
  $('records-previous').disabled = data.offset === 0;
  $('records-next').disabled = data.offset + data.records.length >= data.total;
  $('records-previous').onclick = () => showRecords(name, category, Math.max(0, data.offset - RECORDS_PAGE));
  $('records-next').onclick = () => showRecords(name, category, data.offset + RECORDS_PAGE);
}

// ---- start
function wire() {
  const tags = $('category-tags');
  for (const tag of TAGS) {
    const option = document.createElement('option');
    option.value = tag;
    tags.appendChild(option);
  }
  $('token-form').addEventListener('submit', useToken);
  $('save-devices').addEventListener('click', saveDevices);
  $('build-file').addEventListener('click', buildFile);
  $('csv-file').addEventListener('change', () => takeCsv($('csv-file').files[0]));
  const zone = $('drop-zone');
  zone.addEventListener('dragover', (e) => { e.preventDefault(); zone.classList.add('over'); });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (e) => {
    e.preventDefault();
    zone.classList.remove('over');
    if (e.dataTransfer.files.length) takeCsv(e.dataTransfer.files[0]);
  });
  zone.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); $('csv-file').click(); }
  });
  $('run-form').addEventListener('submit', startRun);
  $('save-fields').addEventListener('click', saveFields);
  $('csv-category').addEventListener('change', showFieldNames);
  $('device-search').addEventListener('input', filterDevices);
  $('choose-shown').addEventListener('click', chooseShown);
  $('stop-run').addEventListener('click', stopRun);
  $('history-form').addEventListener('submit', loadHistory);
  $('run-file').addEventListener('change', () => {
    const f = files.find((x) => x.name === $('run-file').value);
    if (f && f.category) $('run-category').value = f.category;
  });
  drawChart();
  loadDevices();
  loadFields();
  loadFiles();
  loadHistory();
  resumeRun();
}

document.addEventListener('DOMContentLoaded', wire);
