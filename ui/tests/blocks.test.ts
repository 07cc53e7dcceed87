import { describe, expect, test } from 'vitest'
import {
  approvableCount,
  captureText,
  clientBreakdown,
  daySums,
  filterCounts,
  gapRows,
  groupEntries,
  matchReason,
  visibleBlocks,
} from '../src/model/blocks'
import { isPickableDay } from '../src/model/days'
import type { Entry } from '../src/types'
import { client, entry, snapshot } from './support/fakeShell'

// Entries of 2024-05-06 in UTC; only the fields a case is about are spelt out.
const at = (hhmm: string, extra = '') => `2024-05-06T${hhmm}:00${extra}Z`
const e = (id: string, start: string, end: string, fields: Partial<Entry> = {}) =>
  entry({ id, start, end, clientId: 'c1', ...fields })

const grouped = (entries: Entry[]) => groupEntries(entries).map((b) => b.entries.map((x) => x.id))

describe('groupEntries', () => {
  test.each<[string, Entry[], string[][]]>([
    ['joins at a gap of exactly two minutes', [e('a', at('09:00'), at('09:30')), e('b', at('09:32'), at('10:00'))], [['a', 'b']]],
    [
      'does not join two minutes and one millisecond after',
      [e('a', at('09:00'), at('09:30')), e('b', '2024-05-06T09:32:00.001Z', at('10:00'))],
      [['a'], ['b']],
    ],
    [
      'does not join an entry that starts before the block ends',
      [e('a', at('09:00'), at('09:30')), e('b', at('09:29'), at('10:00'))],
      [['a'], ['b']],
    ],
    [
      'never joins entries without a client',
      [e('a', at('09:00'), at('09:30'), { clientId: null }), e('b', at('09:30'), at('10:00'), { clientId: null })],
      [['a'], ['b']],
    ],
    ['a manual entry stands alone', [e('a', at('09:00'), at('09:30')), e('b', at('09:30'), at('10:00'), { manual: true })], [['a'], ['b']]],
    ['nothing joins a manual block', [e('a', at('09:00'), at('09:30'), { manual: true }), e('b', at('09:30'), at('10:00'))], [['a'], ['b']]],
    ['a group break starts a block', [e('a', at('09:00'), at('09:30')), e('b', at('09:30'), at('10:00'), { groupBreak: true })], [['a'], ['b']]],
    ['another client', [e('a', at('09:00'), at('09:30')), e('b', at('09:30'), at('10:00'), { clientId: 'c2' })], [['a'], ['b']]],
    ['another status', [e('a', at('09:00'), at('09:30')), e('b', at('09:30'), at('10:00'), { status: 'approved' })], [['a'], ['b']]],
    ['another billable flag', [e('a', at('09:00'), at('09:30')), e('b', at('09:30'), at('10:00'), { billable: false })], [['a'], ['b']]],
    ['another description', [e('a', at('09:00'), at('09:30')), e('b', at('09:30'), at('10:00'), { description: 'x' })], [['a'], ['b']]],
    [
      'compares with the first entry, not the last',
      [
        e('a', at('09:00'), at('09:10')),
        e('b', at('09:10'), at('09:20')),
        e('c', at('09:20'), at('09:30'), { billable: false }),
      ],
      [['a', 'b'], ['c']],
    ],
    [
      'sorts by start text: a fraction sorts before the same whole second',
      [e('whole', at('09:00'), at('09:10'), { clientId: null }), e('frac', at('09:00', '.5'), at('09:10'), { clientId: null })],
      [['frac'], ['whole']],
    ],
    [
      'equal starts keep their order',
      [e('x', at('09:00'), at('09:10'), { clientId: null }), e('y', at('09:00'), at('09:10'), { clientId: null })],
      [['x'], ['y']],
    ],
  ])('%s', (_, entries, blocks) => {
    expect(grouped(entries)).toEqual(blocks)
  })

  test('a block spans its gaps but counts only its entries, and lists its apps once each', () => {
    const [block] = groupEntries([
      e('b', at('09:31'), at('10:00'), { app: 'Mail' }),
      e('a', at('09:00'), at('09:30'), { app: 'Editor' }),
      e('c', at('10:01'), at('10:02'), { app: 'Editor' }),
      e('d', at('10:02'), at('10:03'), { app: '' }),
    ])
    expect(block).toMatchObject({ id: 'a', start: at('09:00'), end: at('10:03'), seconds: 61 * 60, apps: ['Editor', 'Mail'] })
  })
})

const labels = { internal: 'Intern tid', unknown: 'Ej tilldelad' }
const clients = [client({ id: 'c1', name: 'Studio North' }), client({ id: 'old', name: 'Old Co', archived: true })]
const day = [
  e('p1', at('08:00'), at('08:30'), { title: 'Budget', app: 'Editor' }),
  e('u1', at('08:40'), at('09:00'), { clientId: null, title: 'Inbox', app: 'Mail' }),
  e('ap', at('10:00'), at('11:00'), { status: 'approved' }),
  e('ig', at('11:00'), at('12:00'), { status: 'ignored', clientId: null }),
  e('in', at('12:00'), at('12:15'), { clientId: 'internal' }),
  e('ar', at('13:00'), at('13:15'), { clientId: 'old' }),
  e('zz', at('14:00'), at('14:30'), { clientId: 'gone', description: 'Planning' }),
]
const nameOf = (id: string | null) => (id === 'c1' ? 'Studio North' : id === 'internal' ? 'Intern tid' : id === 'old' ? 'Old Co' : 'Ej tilldelad')

describe('the values derived from one day', () => {
  const blocks = groupEntries(day)

  test('the four sums leave out excluded time', () => {
    expect(daySums(day)).toEqual({ recorded: 170 * 60, assigned: 150 * 60, approved: 60 * 60, unassigned: 20 * 60 })
  })

  test('tab counts: "all" leaves out excluded blocks, and the search never changes them', () => {
    expect(filterCounts(blocks)).toEqual({ all: 6, pending: 5, approved: 1, ignored: 1 })
  })

  test.each<[string, 'all' | 'pending' | 'approved' | 'ignored', string, string[]]>([
    ['"all" hides excluded blocks', 'all', '', ['p1', 'u1', 'ap', 'in', 'ar', 'zz']],
    ['the excluded tab shows them', 'ignored', '', ['ig']],
    ['blanks only search nothing', 'pending', '   ', ['p1', 'u1', 'in', 'ar', 'zz']],
    ['by display name, any case', 'pending', 'EJ TILLDELAD', ['u1', 'zz']],
    ['by title, application or description', 'all', 'plan', ['zz']],
    ['a trailing blank is part of the needle', 'all', 'budget ', []],
    ['by application', 'all', 'mail', ['u1']],
  ])('filter and search: %s', (_, filter, search, ids) => {
    expect(visibleBlocks(blocks, filter, search, nameOf).map((b) => b.id)).toEqual(ids)
  })

  test('approvable entries: pending, of internal time or an active client; not archived or unknown ones', () => {
    expect(approvableCount(day, clients)).toBe(2)
    const three = [0, 1, 2].map((i) => e(`x${i}`, at(`0${i}:00`), at(`0${i}:30`)))
    expect(approvableCount(three, clients)).toBe(3)
  })

  test('the client breakdown: largest first, ties by first occurrence, unknown ids under their own line', () => {
    const rows = clientBreakdown(
      [
        e('a', at('08:00'), at('08:15'), { clientId: 'internal' }),
        e('b', at('09:00'), at('09:30'), { clientId: 'gone' }),
        e('c', at('10:00'), at('10:15'), { clientId: 'c1' }),
        e('d', at('11:00'), at('12:00'), { clientId: 'c1', status: 'ignored' }),
      ],
      clients,
      labels,
    )
    expect(rows.map((r) => [r.clientId, r.name, r.color, r.seconds])).toEqual([
      ['gone', 'Ej tilldelad', '#d7c8a5', 1800],
      ['internal', 'Intern tid', '#c7c9ba', 900],
      ['c1', 'Studio North', '#3d6f5c', 900],
    ])
  })

  test('a gap row stands where visible blocks are 15 minutes apart, hidden blocks between them notwithstanding', () => {
    const visible = visibleBlocks(blocks, 'approved', '', nameOf)
    expect(gapRows(visible)).toEqual([false])
    const pending = visibleBlocks(blocks, 'pending', '', nameOf)
    // 08:30→08:40 no; 09:00→12:00 yes; 12:15→13:00 yes; 13:15→14:00 yes.
    expect(gapRows(pending)).toEqual([false, false, true, true, true])
    expect(gapRows(groupEntries([e('a', at('08:00'), at('08:30')), e('b', at('08:45'), at('09:00'), { clientId: 'x' })]))).toEqual([
      false,
      true,
    ])
  })
})

describe('texts chosen from the data', () => {
  const block = (fields: Partial<Entry>) => groupEntries([e('a', at('09:00'), at('09:30'), fields)])[0]

  test.each<[string, Partial<Entry>, string]>([
    ['manual', { manual: true, edited: true }, 'day.manual'],
    ['edited with a client', { edited: true, matchKind: 'alias' }, 'day.assignedByYou'],
    ['edited without a client', { edited: true, clientId: null, matchKind: 'alias' }, 'day.alias'],
    ['alias', { matchKind: 'alias' }, 'day.alias'],
    ['remembered', { matchKind: 'remembered' }, 'day.remembered'],
    ['ambiguous', { matchKind: 'ambiguous' }, 'day.ambiguous'],
    ['anything else', { matchKind: 'unknown' }, 'day.unknownReason'],
  ])('match reason: %s', (_, fields, key) => {
    expect(matchReason(block(fields))).toBe(key)
  })

  test.each<[string, boolean, boolean, string | null, string, string]>([
    ['demo mode', true, true, 'x', 'ready', 'common.demo'],
    ['on and ready', false, true, 'x', 'ready', 'day.capturing'],
    ['on and unchecked', false, true, 'x', 'unchecked', 'day.capturing'],
    ['on and offline', false, true, 'x', 'offline', 'settings.status.offline'],
    ['on and missing the idle watcher', false, true, 'x', 'missing_afk', 'settings.status.missing_afk'],
    ['off after a start', false, false, 'x', 'ready', 'day.paused'],
    ['never started', false, false, null, 'unchecked', 'day.disconnected'],
  ])('capture text: %s', (_, demo, importEnabled, orvikStartedAt, state, key) => {
    const snap = snapshot({ settings: { importEnabled, orvikStartedAt }, connector: { state: state as never } })
    expect(captureText(snap, demo)).toBe(key)
  })
})

describe('a typed date', () => {
  test.each([
    ['2024-05-06', true],
    ['2024-05-05', true],
    ['2024-02-29', true],
    ['2024-05-07', false],
    ['2031-01-01', false],
    ['2023-02-29', false],
    ['2024-04-31', false],
    ['2024-13-01', false],
    ['2024-5-6', false],
    ['', false],
    ['0000-00-00', false],
  ])('%s is taken: %s', (text, taken) => {
    expect(isPickableDay(text, '2024-05-06')).toBe(taken)
  })
})
