import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest'
import type { Entry, Snapshot } from '../src/types'
import { client, entry, type FakeShell, installFakeShell, removeShell, snapshot, type SnapshotFields } from './support/fakeShell'

// Tests import the component afresh for a new shared state; it compiles once here, so a
// loaded machine doesn't spend a test's time limit on it.
beforeAll(async () => {
  await import('../src/views/day/DayView.vue')
}, 120_000)

// The Day page's controls and their states over prepared snapshots; the zone is Honolulu and
// the clock pinned, so every day and time here is Stockholm's only by the page's own doing.

let shell: FakeShell

async function mountDay(fields: SnapshotFields, { demo = false, day = '2024-05-06' } = {}) {
  vi.resetModules()
  const { useApp } = await import('../src/state/useApp')
  const { i18n } = await import('../src/i18n')
  const DayView = (await import('../src/views/day/DayView.vue')).default
  const app = useApp()
  app.demo = demo
  app.day = day
  const shown: Snapshot = snapshot(fields)
  app.snapshot = shown
  shell.answerWith((call) => call.resolve(call.args.action === 'snapshot' ? shown : { ok: true }))
  const wrapper = mount(DayView, { global: { plugins: [i18n] }, attachTo: document.body })
  return { app, wrapper }
}

const buttonNamed = (wrapper: Awaited<ReturnType<typeof mountDay>>['wrapper'], text: string) =>
  wrapper.findAll('button').find((b) => b.text() === text || b.attributes('aria-label') === text)
const disabled = (wrapper: Awaited<ReturnType<typeof mountDay>>['wrapper'], text: string) =>
  buttonNamed(wrapper, text)?.attributes('disabled') !== undefined

const started = { orvikStartedAt: '2024-05-01T08:00:00Z' }

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
  vi.setSystemTime(new Date('2024-05-06T10:00:00Z'))
  document.body.innerHTML = ''
  shell = installFakeShell()
})

afterEach(() => {
  vi.useRealTimers()
  removeShell()
  document.body.innerHTML = ''
})

describe('the Day page', () => {
  test('a new user sees onboarding; its import switch opens Settings and sync is off', async () => {
    const { app, wrapper } = await mountDay({})
    expect(wrapper.find('.onboarding-card').exists()).toBe(true)
    expect(wrapper.find('.day-columns').exists()).toBe(false)
    expect(wrapper.find('.capture-status').text()).toContain('Aktivitet ej ansluten')
    expect(disabled(wrapper, 'Synka aktivitet')).toBe(true)
    expect(disabled(wrapper, 'Granska dagen')).toBe(true)
    await wrapper.find('.status-toggle').trigger('click')
    expect(app.view).toBe('settings')
    expect(shell.requests('set_import')).toEqual([])
  })

  test.each<[string, SnapshotFields, string, boolean, string]>([
    ['ready', { settings: { ...started, importEnabled: true }, connector: { state: 'ready' } }, 'Importerar lokalt', true, 'Pausa import'],
    ['offline', { settings: { ...started, importEnabled: true }, connector: { state: 'offline' } }, 'ActivityWatch är inte igång', false, 'Pausa import'],
    ['paused', { settings: started }, 'Import pausad', false, 'Återuppta import'],
  ])('the capture line while %s', async (_, fields, text, running, toggle) => {
    const { wrapper } = await mountDay(fields)
    const line = wrapper.find('.capture-status')
    expect(line.text()).toContain(text)
    expect(line.classes('running')).toBe(running)
    expect(wrapper.find('.status-toggle').attributes('aria-label')).toBe(toggle)
  })

  test('the import switch sends the opposite of the settings', async () => {
    const { wrapper } = await mountDay({ settings: { ...started, importEnabled: true }, connector: { state: 'ready' } })
    await wrapper.find('.status-toggle').trigger('click')
    await flushPromises()
    expect(shell.requests('set_import').map((c) => c.args.payload)).toEqual([{ enabled: false }])
  })

  test('demo mode has no import switch and no missing-titles warning, and sync is off', async () => {
    const { wrapper } = await mountDay({ connector: { state: 'demo', missingTitles: true } }, { demo: true })
    expect(wrapper.find('.status-toggle').exists()).toBe(false)
    expect(wrapper.find('.warning-note').exists()).toBe(false)
    expect(wrapper.find('.capture-status').text()).toContain('Demoläge')
    expect(disabled(wrapper, 'Synka aktivitet')).toBe(true)
  })

  test('a day whose entries are all excluded', async () => {
    const { wrapper } = await mountDay({ settings: started, entries: [entry({ status: 'ignored', clientId: 'c1' })] })
    expect(wrapper.find('.onboarding-card').exists()).toBe(false)
    expect(disabled(wrapper, 'Granska dagen')).toBe(true)
    expect(wrapper.find('.timeline-empty').text()).toBe('Ingen aktivitet matchar filtret.')
    expect(wrapper.find('.timeline-footer').exists()).toBe(false)
    const values = wrapper.findAll('.stat-card strong').map((s) => s.text())
    expect(values.slice(0, 2)).toEqual(['0 min', '—'])
  })

  test('next day is off from today on; an earlier day offers the way back to today', async () => {
    const today = await mountDay({ settings: started })
    expect(disabled(today.wrapper, 'Nästa dag')).toBe(true)
    expect(today.wrapper.find('.today-chip').exists()).toBe(true)
    const earlier = await mountDay({ settings: started }, { day: '2024-05-03' })
    expect(disabled(earlier.wrapper, 'Nästa dag')).toBe(false)
    expect(earlier.wrapper.find('.date-label').text()).toContain('fredag 3 maj')
    await earlier.wrapper.find('.today-button').trigger('click')
    expect(earlier.app.day).toBe('2024-05-06')
  })

  test('the shortcut to unassigned time shows the pending blocks without a client', async () => {
    const entries = [
      entry({ id: 'a', clientId: 'c1', start: '2024-05-06T07:00:00Z', end: '2024-05-06T07:30:00Z' }),
      entry({ id: 'b', clientId: null, start: '2024-05-06T08:00:00Z', end: '2024-05-06T08:20:00Z' }),
    ]
    const { wrapper } = await mountDay({ settings: started, clients: [client()], entries })
    expect(wrapper.find('.summary-nudge').text()).toContain('20 min saknar kund eller projekt.')
    await buttonNamed(wrapper, 'Titta på tiden')!.trigger('click')
    expect(wrapper.find('.filter-tabs .selected').text()).toContain('Att granska')
    expect((wrapper.find('.activity-search input').element as HTMLInputElement).value).toBe('Ej tilldelad')
    expect(wrapper.findAll('.timeline-row').map((r) => r.attributes('aria-label'))).toEqual([
      'Ej tilldelad, 10:00, 20 min. Visa underlag och redigera',
    ])
  })

  test('the approve dialog counts entries, and closes when the store approved them', async () => {
    const entries = [0, 1, 2].map((i) =>
      entry({ id: `e${i}`, clientId: 'c1', start: `2024-05-06T0${7 + i}:00:00Z`, end: `2024-05-06T0${7 + i}:30:00Z` }),
    )
    const { wrapper } = await mountDay({ settings: started, clients: [client()], entries })
    await buttonNamed(wrapper, 'Godkänn tilldelad tid')!.trigger('click')
    expect(wrapper.find('dialog .form-intro').text()).toMatch(/^3 aktiviteter/)
    await wrapper.find('dialog form').trigger('submit')
    await flushPromises()
    expect(shell.requests('approve_known').map((c) => c.args.payload)).toEqual([{ day: '2024-05-06' }])
    expect(wrapper.find('dialog').exists()).toBe(false)
  })
})

describe('the date field', () => {
  // Both events: WebKitGTK reports the arrows and typed digits as input and changes only on Enter.
  test.each(
    (['input', 'change'] as const).flatMap((event) =>
      [
        ['a past day', '2024-05-01', '2024-05-01', '2024-05-01'],
        ['a future day', '2024-05-07', '2024-05-06', '2024-05-06'],
        ['a day the calendar lacks', '2024-02-30', '2024-05-06', '2024-05-06'],
        ['a partial date', '2024-05', '2024-05-06', '2024-05-06'],
        ['an emptied field', '', '2024-05-06', ''],
      ].map(([name, typed, day, shown]) => [`${name} on ${event}`, event, typed, day, shown] as const),
    ),
  )('%s', async (_, event, typed, day, shown) => {
    const { app, wrapper } = await mountDay({ settings: started })
    const field = wrapper.find('input[type="date"]')
    // A text field's value, as WebKitGTK may hand a partial date over; Chromium would refuse it.
    Object.defineProperty(field.element, 'value', { configurable: true, writable: true, value: typed })
    await field.trigger(event)
    await flushPromises()
    expect(app.day).toBe(day)
    expect((field.element as HTMLInputElement).value).toBe(shown)
    if (day !== '2024-05-06') expect(wrapper.find('.date-label').text()).toContain('1 maj')
  })
})

describe('the focus after the editor closes', () => {
  // What the demo day of the browser tests cannot show: a list left empty, and a block that
  // joins the one before it once approved.
  const at = (from: string, to: string) => ({ start: `2024-05-06T${from}:00Z`, end: `2024-05-06T${to}:00Z` })
  test.each<[string, Entry[], number, string, Entry[], string]>([
    [
      'the heading when the last row left the list',
      [entry({ id: 'a', clientId: 'c1', ...at('07:00', '07:30') })],
      0,
      'Undanta tiden',
      [entry({ id: 'a', clientId: 'c1', status: 'ignored', ...at('07:00', '07:30') })],
      'H2',
    ],
    [
      'the row of the block it joined, not the one after it',
      [
        entry({ id: 'a', clientId: 'c1', status: 'approved', ...at('07:00', '07:30') }),
        entry({ id: 'b', clientId: 'c1', ...at('07:31', '07:45') }),
        entry({ id: 'c', clientId: 'c1', ...at('09:00', '09:30') }),
      ],
      1,
      'Spara & godkänn',
      [
        entry({ id: 'a', clientId: 'c1', status: 'approved', ...at('07:00', '07:30') }),
        entry({ id: 'b', clientId: 'c1', status: 'approved', ...at('07:31', '07:45') }),
        entry({ id: 'c', clientId: 'c1', ...at('09:00', '09:30') }),
      ],
      'Studio North, 09:00, 44 min. Visa underlag och redigera',
    ],
  ])('goes to %s', async (_, entries, opened, button, changed, focused) => {
    const { wrapper } = await mountDay({ settings: started, clients: [client()], entries })
    const after = snapshot({ settings: started, clients: [client()], entries: changed })
    shell.answerWith((call) => call.resolve(call.args.action === 'snapshot' ? after : { ok: true }))
    await wrapper.findAll('.timeline-row')[opened].trigger('click')
    await buttonNamed(wrapper, button)!.trigger('click')
    await flushPromises()
    expect(wrapper.find('dialog').exists()).toBe(false)
    const active = document.activeElement!
    expect(active.getAttribute('aria-label') ?? active.tagName).toBe(focused)
  })
})
