import { entrySeconds, parseInstant } from '../format'
import type { MessageKey } from '../i18n'
import type { Client, Entry, EntryStatus, Snapshot } from '../types'

// The day as the Day page and the entry editor see it: blocks of entries that belong
// together, and the sums and lists derived from them. Pure functions of the snapshot.

export interface Block {
  id: string
  entries: Entry[]
  start: string
  end: string
  seconds: number
  clientId: string | null
  status: EntryStatus
  manual: boolean
  apps: string[]
}

/** Two entries at most this far apart (both ends included) may share a block. */
export const JOIN_GAP_MS = 120_000
/** Visible blocks this far apart or more get a gap row between them. */
export const GAP_ROW_MS = 900_000

function newBlock(entry: Entry): Block {
  return {
    id: entry.id,
    entries: [entry],
    start: entry.start,
    end: entry.end,
    seconds: entrySeconds(entry),
    clientId: entry.clientId,
    status: entry.status,
    manual: entry.manual,
    apps: entry.app ? [entry.app] : [],
  }
}

function joins(block: Block, entry: Entry): boolean {
  const first = block.entries[0]
  if (entry.manual || block.manual || entry.groupBreak) return false
  if (block.clientId === null || entry.clientId !== block.clientId) return false
  if (entry.status !== block.status) return false
  const gap = parseInstant(entry.start) - parseInstant(block.end)
  if (!(gap >= 0 && gap <= JOIN_GAP_MS)) return false
  return entry.billable === first.billable && entry.description === first.description
}

/** The blocks of a day, in time order; the entries may come in any order. */
export function groupEntries(entries: readonly Entry[]): Block[] {
  // The start texts are compared as texts (UTC, one spelling); the sort is stable.
  const sorted = [...entries].sort((a, b) => (a.start < b.start ? -1 : a.start > b.start ? 1 : 0))
  const blocks: Block[] = []
  for (const entry of sorted) {
    const last = blocks.at(-1)
    if (last && joins(last, entry)) {
      last.entries.push(entry)
      last.end = entry.end
      last.seconds += entrySeconds(entry)
      if (entry.app && !last.apps.includes(entry.app)) last.apps.push(entry.app)
    } else {
      blocks.push(newBlock(entry))
    }
  }
  return blocks
}

export const FILTERS = ['all', 'pending', 'approved', 'ignored'] as const
export type Filter = (typeof FILTERS)[number]

export function hasClient(clientId: string | null): clientId is string {
  return clientId !== null && clientId !== ''
}

/** How a client id is named and coloured on the page. */
export interface ClientLook {
  name: string
  color: string
}

export interface LookLabels {
  internal: string
  unknown: string
}

export const INTERNAL_COLOR = '#c7c9ba'
export const UNKNOWN_COLOR = '#d7c8a5'

export function clientLook(clientId: string | null, clients: readonly Client[], labels: LookLabels): ClientLook {
  if (clientId === 'internal') return { name: labels.internal, color: INTERNAL_COLOR }
  const client = clientId === null ? undefined : clients.find((c) => c.id === clientId)
  return client ? { name: client.name, color: client.color } : { name: labels.unknown, color: UNKNOWN_COLOR }
}

export function passesFilter(block: Block, filter: Filter): boolean {
  return filter === 'all' ? block.status !== 'ignored' : block.status === filter
}

/** The blocks the timeline shows; `nameOf` gives a client id's display name. */
export function visibleBlocks(
  blocks: readonly Block[],
  filter: Filter,
  search: string,
  nameOf: (clientId: string | null) => string,
): Block[] {
  const passing = blocks.filter((block) => passesFilter(block, filter))
  if (search.trim() === '') return passing
  // The needle keeps its blanks: a trailing blank finds only texts that hold one.
  const needle = search.toLowerCase()
  const holds = (text: string) => text.toLowerCase().includes(needle)
  return passing.filter(
    (block) =>
      holds(nameOf(block.clientId)) ||
      block.entries.some((entry) => holds(entry.title) || holds(entry.app) || holds(entry.description)),
  )
}

/** Each filter tab's count; the search never changes them. */
export function filterCounts(blocks: readonly Block[]): Record<Filter, number> {
  const counts: Record<Filter, number> = { all: 0, pending: 0, approved: 0, ignored: 0 }
  for (const block of blocks) {
    counts[block.status]++
    if (block.status !== 'ignored') counts.all++
  }
  return counts
}

/** For each visible block, whether a gap row stands before it. */
export function gapRows(blocks: readonly Block[]): boolean[] {
  return blocks.map((block, i) => i > 0 && parseInstant(block.start) - parseInstant(blocks[i - 1].end) >= GAP_ROW_MS)
}

export interface DaySums {
  recorded: number
  assigned: number
  approved: number
  unassigned: number
}

/** The day's four sums in seconds, over the entries that are not excluded. */
export function daySums(entries: readonly Entry[]): DaySums {
  const sums: DaySums = { recorded: 0, assigned: 0, approved: 0, unassigned: 0 }
  for (const entry of entries) {
    if (entry.status === 'ignored') continue
    const seconds = entrySeconds(entry)
    sums.recorded += seconds
    if (hasClient(entry.clientId)) sums.assigned += seconds
    else sums.unassigned += seconds
    if (entry.status === 'approved') sums.approved += seconds
  }
  return sums
}

export function countedEntries(entries: readonly Entry[]): number {
  return entries.reduce((n, entry) => n + (entry.status === 'ignored' ? 0 : 1), 0)
}

/** How many entries approving the assigned time would approve (the store's own rule). */
export function approvableCount(entries: readonly Entry[], clients: readonly Client[]): number {
  const active = new Set(clients.filter((c) => !c.archived).map((c) => c.id))
  active.add('internal')
  return entries.filter((e) => e.status === 'pending' && e.clientId !== null && active.has(e.clientId)).length
}

export interface BreakdownRow extends ClientLook {
  clientId: string
  seconds: number
}

/** Time per client of the counted entries, largest first; ties keep first occurrence. */
export function clientBreakdown(entries: readonly Entry[], clients: readonly Client[], labels: LookLabels): BreakdownRow[] {
  const rows = new Map<string, BreakdownRow>()
  for (const entry of entries) {
    if (entry.status === 'ignored' || !hasClient(entry.clientId)) continue
    let row = rows.get(entry.clientId)
    if (!row) {
      row = { clientId: entry.clientId, seconds: 0, ...clientLook(entry.clientId, clients, labels) }
      rows.set(entry.clientId, row)
    }
    row.seconds += entrySeconds(entry)
  }
  return [...rows.values()].sort((a, b) => b.seconds - a.seconds)
}

/** Why the block has its client, as the timeline says it. */
export function matchReason(block: Block): MessageKey {
  if (block.manual) return 'day.manual'
  const first = block.entries[0]
  if (first.edited && hasClient(block.clientId)) return 'day.assignedByYou'
  switch (first.matchKind) {
    case 'alias':
      return 'day.alias'
    case 'remembered':
      return 'day.remembered'
    case 'ambiguous':
      return 'day.ambiguous'
    default:
      return 'day.unknownReason'
  }
}

/** The capture line's text. */
export function captureText(snapshot: Snapshot, demo: boolean): MessageKey {
  if (demo) return 'common.demo'
  const { importEnabled, orvikStartedAt } = snapshot.settings
  if (importEnabled) {
    const state = snapshot.connector.state
    return state === 'ready' || state === 'unchecked' ? 'day.capturing' : `settings.status.${state}`
  }
  return orvikStartedAt ? 'day.paused' : 'day.disconnected'
}
