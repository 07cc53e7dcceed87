// Paint benchmark of the Day page in Debian's Chromium: the time from a snapshot reply to the
// page painted, for days of 100 and 1,000 entries, and the cost of a poll whose snapshot did
// not change. The page runs the built UI with a page interface that answers every snapshot
// at once from a prepared text, so only the page's own work is timed.
//   node bench/ui-paint.mjs [RUNS]        (after a build of the UI: dist/)
import { readFile } from 'node:fs/promises'
import { createServer } from 'node:http'
import { createRequire } from 'node:module'
import { extname, join, normalize } from 'node:path'
import { fileURLToPath } from 'node:url'

const require = createRequire(new URL('../ui/package.json', import.meta.url))
const { chromium } = require('playwright-core')
const dist = fileURLToPath(new URL('../dist/', import.meta.url))
const runs = Number(process.argv[2] ?? 7)
const DAY = '2026-03-11'
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' }

const clients = ['north', 'bageriet', 'luma', 'ateljé'].map((name, i) => ({
  id: `c${i}`,
  name,
  color: ['#3d6f5c', '#c98b4f', '#7a6bb0', '#b0566b'][i],
  aliases: [],
  archived: false,
}))

// A day of `count` entries of 40 seconds each from 07:00 UTC, two in three with a client,
// runs of entries joining into blocks, some approved and some excluded.
function snapshotText(count) {
  const start = Date.parse(`${DAY}T07:00:00Z`)
  const entries = Array.from({ length: count }, (_, i) => ({
    id: `aw:bench:${i}`,
    day: DAY,
    start: new Date(start + i * 45_000).toISOString().replace('.000', ''),
    end: new Date(start + i * 45_000 + 40_000).toISOString().replace('.000', ''),
    app: ['Editor', 'Mail', 'Browser'][i % 3],
    title: `Document ${i % 17}`,
    clientId: i % 3 === 2 ? null : `c${Math.floor(i / 4) % 4}`,
    suggestedClientId: null,
    matchKind: i % 3 === 2 ? 'unknown' : 'alias',
    matchEvidence: '',
    description: '',
    activity: 'work',
    billable: true,
    status: i % 11 === 0 ? 'approved' : i % 13 === 0 ? 'ignored' : 'pending',
    edited: false,
    manual: false,
    groupBreak: false,
  }))
  return JSON.stringify({
    clients,
    entries,
    settings: {
      locale: 'sv', timezone: 'Europe/Stockholm', importEnabled: true, importWindows: [], bucketId: 'b',
      excludedApps: [], excludedTerms: [], retentionDays: 14, orvikStartedAt: `${DAY}T06:00:00Z`,
      lastSyncAt: `${DAY}T10:00:00Z`, exactRules: [],
    },
    connector: { state: 'ready', buckets: [], selectedBucket: 'b', lastImportCount: 0, missingTitles: false },
    metrics: [],
    feedback: null,
    demo: false,
    dataDirectory: '/tmp/bench',
  })
}

const server = createServer(async (request, response) => {
  const path = new URL(request.url ?? '/', 'http://127.0.0.1').pathname
  const file = normalize(join(dist, path === '/' ? 'index.html' : path))
  try {
    response.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'text/plain' }).end(await readFile(file))
  } catch {
    response.writeHead(404).end()
  }
})
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
const origin = `http://127.0.0.1:${server.address().port}`

// In the page: answer snapshots from the prepared text, note when each reply is handed
// over and when the frame after it has been painted, and keep the poll's callback so the
// benchmark can run a poll at will.
function pageInterface(text) {
  window.__paints = []
  const realInterval = window.setInterval.bind(window)
  window.setInterval = (callback, ms, ...rest) => {
    if (ms === 12_000) window.__poll = callback
    return realInterval(callback, ms, ...rest)
  }
  // DOM changes after the first paint: an unchanged poll should make none.
  window.__mutations = 0
  new MutationObserver((records) => {
    if (window.__paints.length > 0) window.__mutations += records.length
  }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true })
  window.__MORVALE__ = {
    invoke: async () => {
      const reply = JSON.parse(text)
      const repliedAt = performance.now()
      // The frame after the reply's microtasks (the render) has run, then its paint.
      requestAnimationFrame(() => setTimeout(() => window.__paints.push(performance.now() - repliedAt), 0))
      return reply
    },
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

async function measure(browser, count) {
  const text = snapshotText(count)
  const first = []
  const unchanged = []
  let mutations = 0
  for (let run = 0; run < runs; run++) {
    const page = await browser.newPage({ viewport: { width: 1400, height: 1000 } })
    await page.addInitScript(pageInterface, text)
    await page.goto(`${origin}/index.html`)
    await page.waitForFunction(() => window.__paints.length === 1 && document.querySelector('.timeline-row'))
    first.push(await page.evaluate(() => window.__paints[0]))
    for (let poll = 0; poll < 3; poll++) {
      await page.evaluate(() => window.__poll())
      await page.waitForFunction((n) => window.__paints.length === n, poll + 2)
    }
    unchanged.push(median(await page.evaluate(() => window.__paints.slice(1))))
    mutations = Math.max(mutations, await page.evaluate(() => window.__mutations))
    const rows = await page.locator('.timeline-row').count()
    if (rows === 0) throw new Error('the page painted no block')
    await page.close()
  }
  return { count, first: median(first), unchanged: median(unchanged), mutations }
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
})
try {
  const small = await measure(browser, 100)
  const large = await measure(browser, 1000)
  for (const r of [small, large])
    console.log(
      `${r.count} entries: first paint ${r.first.toFixed(1)} ms, unchanged poll ${r.unchanged.toFixed(1)} ms ` +
        `(${r.mutations} DOM changes after the first paint)`,
    )
  console.log(`growth 100 -> 1000 entries: ${(large.first / small.first).toFixed(2)}x (linear would be 10x)`)
  for (const r of [small, large])
    console.log(`${r.count} entries: unchanged poll / first paint = ${(r.unchanged / r.first).toFixed(3)}`)
} finally {
  await browser.close()
  server.close()
}
