import { hostname as machineName } from 'node:os'
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http'

// A stand-in for the local ActivityWatch server, answering the way the real one does:
// buckets as one object keyed by id, events newest first, the range inclusive with its end
// moved up by 1 ms, events clipped to it, nothing that began more than a day before the
// start, ASCII-only JSON with Python's separators (or indented by four spaces over many lines, as
// its testing mode writes), durations as Python's floats rounded to microseconds, `Connection:
// close`, and the Host check. Whatever a watcher posted comes back as Python writes it, odd values
// included: a value made with `rawJson` goes out as its text (an integer beyond 64 bits, `NaN`).

export interface StandInEvent {
  timestamp: string
  /** Seconds. */
  duration: number
  data: Record<string, unknown>
}

export interface StandInBucket {
  id: string
  type: string
  hostname?: string
  events?: StandInEvent[]
}

export interface StandInOptions {
  /** The server's testing mode: bodies indented by four spaces over many lines. */
  testing?: boolean
}

export interface ActivityWatch {
  port: number
  addEvents(bucketId: string, events: StandInEvent[]): void
  close(): Promise<void>
}

interface StoredEvent {
  id: number
  start: number
  duration: number
  data: Record<string, unknown>
}

const DAY_MS = 86_400_000

/** A standard window and away bucket pair for one host, as the two watchers create them. */
export function watcherBuckets(host = 'morvale-test'): StandInBucket[] {
  return [
    { id: `aw-watcher-window_${host}`, type: 'currentwindow', hostname: host },
    { id: `aw-watcher-afk_${host}`, type: 'afkstatus', hostname: host },
  ]
}

/** A value written as this JSON text, as Python writes what JavaScript cannot hold. */
export const rawJson = (text: string) => ({ rawJson: text })

// Python's json.dumps: ", " and ": " separators, non-ASCII escaped (surrogate pairs, and a lone
// surrogate as its own escape); with `indent`, every member on its own line, indented by four
// spaces a level, "," ending the line and empty containers as "[]" and "{}".
function pythonJson(value: unknown, indent?: string): string {
  if (value === null || value === undefined) return 'null'
  if (typeof value === 'number' || typeof value === 'boolean') return String(value)
  if (typeof value === 'string')
    return JSON.stringify(value).replace(/[\u0080-\uffff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`)
  if (typeof value === 'object' && 'rawJson' in value) return (value as { rawJson: string }).rawJson
  const inner = indent === undefined ? undefined : `${indent}    `
  const items = Array.isArray(value)
    ? value.map((v) => pythonJson(v, inner))
    : Object.entries(value as Record<string, unknown>).map(([k, v]) => `${pythonJson(k)}: ${pythonJson(v, inner)}`)
  const [open, close] = Array.isArray(value) ? ['[', ']'] : ['{', '}']
  if (items.length === 0) return `${open}${close}`
  if (inner === undefined) return `${open}${items.join(', ')}${close}`
  return `${open}\n${inner}${items.join(`,\n${inner}`)}\n${indent}${close}`
}

// Python's repr of a float: the shortest digits, in fixed notation with at least one decimal
// ("600.0", "0.0004") for exponents from -4 to 15, else as "1e-05" or "1.5e+16".
function pythonFloat(x: number): string {
  const [digits, exponentText] = x.toExponential().split('e')
  const exponent = Number(exponentText)
  if (exponent < -4 || exponent >= 16) {
    const sign = exponent < 0 ? '-' : '+'
    return `${digits}e${sign}${String(Math.abs(exponent)).padStart(2, '0')}`
  }
  const text = String(x)
  return text.includes('.') ? text : `${text}.0`
}

// Durations are stored as whole microseconds (half to even, as Python's timedelta rounds) and go
// out as Python's floats: "600.0", "1e-05", "-5.0", never bare integers.
function microseconds(seconds: number): number {
  const scaled = seconds * 1e6
  const floor = Math.floor(scaled)
  const rest = scaled - floor
  return rest > 0.5 || (rest === 0.5 && floor % 2 !== 0) ? floor + 1 : floor
}
const float = (seconds: number) => rawJson(pythonFloat(microseconds(seconds) / 1e6))

// A posted timestamp keeps whole milliseconds: any further fraction digits are cut.
const parseTimestamp = (text: string) => Date.parse(text.replace(/(\.\d{3})\d+/, '$1'))

// "+00:00", no fraction when it is zero, else six digits.
function timestamp(ms: number): string {
  const iso = new Date(ms).toISOString()
  const millis = iso.slice(20, 23)
  return `${iso.slice(0, 19)}${millis === '000' ? '' : `.${millis}000`}+00:00`
}

export async function startActivityWatch(
  buckets: StandInBucket[] = watcherBuckets(),
  options: StandInOptions = {},
): Promise<ActivityWatch> {
  const indent = options.testing ? '' : undefined
  let nextId = 1
  const stored = new Map<string, { bucket: StandInBucket; created: number; events: StoredEvent[] }>()
  const add = (bucketId: string, events: StandInEvent[]) => {
    const entry = stored.get(bucketId)
    if (!entry) throw new Error(`no such stand-in bucket: ${bucketId}`)
    for (const e of events) {
      // Timestamps are kept to whole milliseconds.
      entry.events.push({ id: nextId++, start: parseTimestamp(e.timestamp), duration: microseconds(e.duration) / 1e6, data: e.data })
    }
  }
  for (const bucket of buckets) {
    stored.set(bucket.id, { bucket, created: Date.now(), events: [] })
    add(bucket.id, bucket.events ?? [])
  }

  const send = (response: ServerResponse, status: number, body: string, type = 'application/json') =>
    response.writeHead(status, { 'Content-Type': type, Connection: 'close' }).end(body)
  const message = (response: ServerResponse, status: number, text: string) =>
    send(response, status, `${pythonJson({ message: text }, indent)}\n`)

  function events(response: ServerResponse, id: string, query: URLSearchParams) {
    const entry = stored.get(id)
    if (!entry) return message(response, 404, `There's no bucket named ${id}`)
    const start = query.has('start') ? Date.parse(query.get('start') ?? '') : -Infinity
    const end = query.has('end') ? Date.parse(query.get('end') ?? '') + 1 : Infinity
    const limitText = query.get('limit')
    const limit = limitText === null ? -1 : Number(limitText)
    if (Number.isNaN(start) || Number.isNaN(end) || !Number.isInteger(limit))
      return message(response, 500, 'Internal Server Error')
    const floorStart = Math.floor(start)
    // A negative duration is kept and sent back as it was stored, the event unclipped.
    const reaches = (e: StoredEvent) => (e.duration < 0 ? e.start >= floorStart : e.start + e.duration * 1000 >= floorStart)
    const picked = entry.events
      .filter((e) => reaches(e) && e.start <= end && e.start >= floorStart - DAY_MS)
      .sort((a, b) => b.start - a.start || a.id - b.id)
      .map((e) => {
        if (e.duration < 0) return { id: e.id, timestamp: timestamp(e.start), duration: float(e.duration), data: e.data }
        const from = Math.max(e.start, floorStart)
        const to = Math.min(e.start + e.duration * 1000, end)
        return { id: e.id, timestamp: timestamp(from), duration: float(Math.max(0, to - from) / 1000), data: e.data }
      })
    send(response, 200, `${pythonJson(limit < 0 ? picked : picked.slice(0, limit), indent)}\n`)
  }

  function listing(response: ServerResponse) {
    const body: Record<string, unknown> = {}
    for (const [id, { bucket, created, events: list }] of stored) {
      const last = list.reduce((latest, e) => Math.max(latest, e.start + e.duration * 1000), -Infinity)
      body[id] = {
        id,
        created: `${new Date(created).toISOString().slice(0, 23)}000+00:00`,
        name: null,
        type: bucket.type,
        client: bucket.type === 'afkstatus' ? 'aw-watcher-afk' : 'aw-watcher-window',
        hostname: bucket.hostname ?? 'morvale-test',
        data: {},
        ...(list.length > 0 ? { last_updated: timestamp(last) } : {}),
      }
    }
    send(response, 200, `${pythonJson(body, indent)}\n`)
  }

  function answer(request: IncomingMessage, response: ServerResponse, port: number) {
    const host = request.headers.host ?? ''
    if (![`localhost:${port}`, `127.0.0.1:${port}`, 'localhost', '127.0.0.1'].includes(host))
      return message(response, 400, `host header is invalid (was ${host})`)
    const url = new URL(request.url ?? '/', 'http://127.0.0.1')
    const segments = url.pathname.split('/').slice(1).map(decodeURIComponent)
    if (request.method === 'GET' && segments[0] === 'api' && segments[1] === '0') {
      if (segments.length === 3 && segments[2] === 'info')
        return send(
          response,
          200,
          `${pythonJson({ hostname: machineName(), version: 'v0.13.2', testing: options.testing === true, device_id: 'morvale-stand-in' }, indent)}\n`,
        )
      if (url.pathname === '/api/0/buckets/') return listing(response)
      if (url.pathname === '/api/0/buckets') return send(response, 308, '<!doctype html><title>Redirecting</title>', 'text/html')
      if (segments.length === 5 && segments[2] === 'buckets' && segments[4] === 'events')
        return events(response, segments[3], url.searchParams)
    }
    send(response, 404, '<!doctype html><title>404 Not Found</title>', 'text/html')
  }

  let port = 0
  const server = createServer((request, response) => answer(request, response, port))
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  const address = server.address()
  if (address === null || typeof address === 'string') throw new Error('no port')
  port = address.port
  return {
    port,
    addEvents: add,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections()
        server.close(() => resolve())
      }),
  }
}
