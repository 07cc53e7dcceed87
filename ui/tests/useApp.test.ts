import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest'
import { type Call, client, entry, installFakeShell, removeShell, snapshot, storageError } from './support/fakeShell'

// The shared state is made once per page, when its module is first loaded; each test loads
// it afresh at a chosen instant.
async function start(now = '2024-05-06T10:00:00Z') {
  vi.setSystemTime(new Date(now))
  vi.resetModules()
  const shell = installFakeShell()
  const { useApp } = await import('../src/state/useApp')
  return { app: useApp(), shell }
}

const answerSnapshot = (call: Call, locale = 'sv') => call.resolve(snapshot({ locale }))

// Each test loads the module afresh; compiling it happens once here, so a loaded machine doesn't
// spend the first test's time limit on it.
beforeAll(async () => {
  await import('../src/state/useApp')
}, 120_000)

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
  localStorage.clear()
})

afterEach(() => {
  vi.useRealTimers()
  removeShell()
})

describe('load', () => {
  test('the last load started wins, and only it ends the loading state', async () => {
    const { app, shell } = await start()
    const older = app.load()
    const newer = app.load()
    const [first, second] = shell.requests('snapshot')
    second.resolve(snapshot({ locale: 'en' }))
    await newer
    expect(app.snapshot?.settings.locale).toBe('en')
    expect(app.loading).toBe(false)
    first.resolve(snapshot({ locale: 'sv' }))
    await older
    expect(app.snapshot?.settings.locale).toBe('en')
    expect(document.documentElement.lang).toBe('en')
  })

  test('an older load ending first does not end the loading state', async () => {
    const { app, shell } = await start()
    const older = app.load()
    void app.load()
    shell.requests('snapshot')[0].resolve(snapshot())
    await older
    expect(app.snapshot).toBeNull()
    expect(app.loading).toBe(true)
  })

  test('a superseded load that fails still shows its error, unless silent', async () => {
    const { app, shell } = await start()
    const older = app.load()
    const newer = app.load(true)
    const [first, second] = shell.requests('snapshot')
    second.resolve(snapshot({ locale: 'en' }))
    await newer
    first.reject(storageError)
    await older
    expect(app.notification).toEqual({ text: 'The data could not be saved.', error: true })
    expect(app.snapshot).not.toBeNull()
  })

  test('a silent failure shows nothing and keeps the snapshot on show', async () => {
    const { app, shell } = await start()
    shell.answerWith((call) => answerSnapshot(call))
    await app.load()
    const shown = app.snapshot
    shell.answerWith((call) => call.reject(storageError))
    await app.load(true)
    expect(app.notification).toBeNull()
    expect(app.snapshot).toBe(shown)
  })

  test('a poll bringing the snapshot on show keeps it; a change anywhere replaces it', async () => {
    const { app, shell } = await start()
    const day = snapshot({ entries: [entry()], clients: [client()] })
    // Each reply is parsed afresh, as the page interface hands it over.
    const answerWith = (reply: unknown) => shell.answerWith((call) => call.resolve(JSON.parse(JSON.stringify(reply))))
    answerWith(day)
    await app.load(true)
    const shown = app.snapshot
    await app.load(true)
    expect(app.snapshot).toBe(shown)
    answerWith({ ...day, entries: [entry({ status: 'approved' })] })
    await app.load(true)
    expect(app.snapshot).not.toBe(shown)
    expect(app.snapshot?.entries[0].status).toBe('approved')
  })

  test('applies the language of the settings to the catalogue and the page', async () => {
    const { app, shell } = await start()
    const { i18n } = await import('../src/i18n')
    shell.answerWith((call) => answerSnapshot(call, 'en'))
    await app.load()
    expect(i18n.global.locale.value).toBe('en')
    expect(document.documentElement.lang).toBe('en')
    expect(i18n.global.t('common.loading')).toBe('Loading your working day...')
  })

  test.each([
    ['today selected follows midnight', '2024-05-06', '2024-05-07'],
    ['an earlier day stays selected', '2024-05-01', '2024-05-01'],
  ])('%s in Stockholm', async (_, selected, asked) => {
    // 23:59 in Stockholm, while the machine (Honolulu) is still at noon of the 6th.
    const { app, shell } = await start('2024-05-06T21:59:00Z')
    shell.answerWith((call) => answerSnapshot(call))
    expect(app.today).toBe('2024-05-06')
    app.day = selected
    vi.setSystemTime(new Date('2024-05-06T22:01:00Z'))
    await app.load(true)
    expect(app.today).toBe('2024-05-07')
    expect(app.day).toBe(asked)
    expect(shell.requests('snapshot')[0].args).toEqual({ action: 'snapshot', payload: { day: asked }, demo: false })
  })
})

describe('notify', () => {
  test('a success stays 4 s, an error 9 s, and a newer toast is not cut short by an older timer', async () => {
    const { app } = await start()
    app.notify('saved')
    vi.advanceTimersByTime(3_999)
    expect(app.notification).toEqual({ text: 'saved', error: false })
    vi.advanceTimersByTime(1)
    expect(app.notification).toBeNull()

    app.notify('first')
    vi.advanceTimersByTime(3_000)
    app.notify('broken', true)
    vi.advanceTimersByTime(8_999)
    expect(app.notification).toEqual({ text: 'broken', error: true })
    vi.advanceTimersByTime(1)
    expect(app.notification).toBeNull()
  })
})

describe('mutate', () => {
  test('sends, reloads and shows the success text over a failed reload’s error', async () => {
    const { app, shell } = await start()
    shell.answerWith((call) =>
      call.args.action === 'snapshot' ? call.reject(storageError) : call.resolve({ ok: true }),
    )
    const done = app.mutate('sync', {}, 'Aktiviteten har synkats')
    expect(app.busy).toBe(1)
    await expect(done).resolves.toBe(true)
    expect(shell.calls.map((c) => c.args.action)).toEqual(['sync', 'snapshot'])
    expect(app.notification).toEqual({ text: 'Aktiviteten har synkats', error: false })
    expect(app.busy).toBe(0)
  })

  test('a failed action shows its own message, reloads silently and answers false', async () => {
    const { app, shell } = await start()
    const reloadError = JSON.stringify({ error_code: 'internal', message_en: 'Reload failed.', message_sv: 'Omladdningen misslyckades.' })
    shell.answerWith((call) => call.reject(call.args.action === 'snapshot' ? reloadError : storageError))
    await expect(app.mutate('save_settings', { locale: 'en' })).resolves.toBe(false)
    expect(shell.calls.map((c) => c.args.action)).toEqual(['save_settings', 'snapshot'])
    // The reload failed too, with a message of its own, and kept quiet.
    expect(app.notification).toEqual({ text: 'Datan kunde inte sparas.', error: true })
    expect(app.busy).toBe(0)
  })

  test('busy counts overlapping changes until the last has reloaded', async () => {
    const { app, shell } = await start()
    const first = app.mutate('sync')
    const second = app.mutate('check_connection')
    expect(app.busy).toBe(2)
    shell.calls[0].resolve({ ok: true })
    await flushPromises()
    shell.requests('snapshot')[0].resolve(snapshot())
    await first
    expect(app.busy).toBe(1)
    shell.calls[1].resolve({ ok: true })
    await flushPromises()
    expect(app.busy).toBe(1)
    shell.requests('snapshot')[1].resolve(snapshot())
    await second
    expect(app.busy).toBe(0)
  })

  test('sends to the store the demo flag names', async () => {
    localStorage.setItem('morvale-demo', 'true')
    const { app, shell } = await start()
    shell.answerWith((call) => (call.args.action === 'snapshot' ? answerSnapshot(call) : call.resolve({ ok: true })))
    await app.mutate('reset_demo')
    expect(shell.calls.map((c) => c.args.demo)).toEqual([true, true])
  })
})

describe('the demo flag', () => {
  test.each([
    ['true', true],
    ['false', false],
    ['TRUE', false],
    ['1', false],
    [null, false],
  ])('stored %j starts with demo %s', async (stored, demo) => {
    if (stored !== null) localStorage.setItem('morvale-demo', stored)
    const { app } = await start()
    expect(app.demo).toBe(demo)
  })

  test('setDemo clears the page state, stores the flag and loads the other store', async () => {
    const { app, shell } = await start()
    shell.answerWith((call) => answerSnapshot(call))
    await app.load()
    app.view = 'clients'
    app.day = '2024-05-01'
    app.clientEditor = 'new'
    const switching = app.setDemo(true)
    expect(app.snapshot).toBeNull()
    expect(app.clientEditor).toBeNull()
    expect(app.loading).toBe(true)
    expect(localStorage.getItem('morvale-demo')).toBe('true')
    await switching
    expect(shell.requests('snapshot').at(-1)?.args).toEqual({ action: 'snapshot', payload: { day: '2024-05-01' }, demo: true })
    expect([app.view, app.loading]).toEqual(['clients', false])
    await app.setDemo(false)
    expect(localStorage.getItem('morvale-demo')).toBe('false')
  })
})

describe('changeDay', () => {
  test('selects the day, even a future one, and loads it', async () => {
    const { app, shell } = await start()
    shell.answerWith((call) => answerSnapshot(call))
    await app.changeDay('2031-01-01')
    expect(app.day).toBe('2031-01-01')
    expect(shell.requests('snapshot')[0].args.payload).toEqual({ day: '2031-01-01' })
  })
})

describe('download', () => {
  test.each([
    ['saved', (call: Call) => call.resolve({ saved: true }), { text: 'Your export is ready', error: false }],
    ['cancelled', (call: Call) => call.resolve({ cancelled: true }), null],
    ['failed', (call: Call) => call.reject(storageError), { text: 'The data could not be saved.', error: true }],
  ])('%s', async (_, answer, notification) => {
    const { app, shell } = await start()
    shell.answerWith((call) => answerSnapshot(call, 'en'))
    await app.changeDay('2024-05-03')
    shell.answerWith(answer)
    const done = app.download('csv')
    expect(app.busy).toBe(1)
    await done
    expect(app.busy).toBe(0)
    expect(app.notification).toEqual(notification)
    const exports = shell.calls.filter((c) => c.command === 'save_export')
    expect(exports.map((c) => c.args)).toEqual([{ kind: 'csv', from: '2024-05-03', to: '2024-05-03', demo: false }])
    // An export loads no snapshot.
    expect(shell.requests('snapshot')).toHaveLength(1)
  })
})
