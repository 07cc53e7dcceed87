import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { hostname, tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { afterEach, describe, expect, test } from 'vitest'
import { type ActivityWatch, type StandInBucket, startActivityWatch, watcherBuckets } from './support/activitywatch'
import { type Bridge, request, startBridge } from './support/bridge'
import { type OpenPage, openPage, usePageHarness } from './support/browser'
import type { Snapshot } from '../src/types'

// The settings page over a real data directory, its connector pointed at a stand-in
// ActivityWatch server: what the page saves must come back from a fresh snapshot.

const web = usePageHarness()
let dataDir: string
let bridge: Bridge | undefined
let opened: OpenPage | undefined
let activityWatch: ActivityWatch | undefined

afterEach(async () => {
  await opened?.context.close()
  if (bridge) expect(await bridge.close()).toBe(0)
  await activityWatch?.close()
  rmSync(dataDir, { recursive: true, force: true })
  opened = bridge = activityWatch = undefined
})

interface Start {
  /** The stand-in's buckets; "offline" points the store at a port where nothing answers. */
  activityWatch?: StandInBucket[] | 'offline'
  demo?: boolean
}

/** Bridge, stand-in and page, the page on the settings view. */
async function start(options: Start = {}): Promise<Page> {
  dataDir = mkdtempSync(join(tmpdir(), 'morvale-e2e-'))
  let activityWatchPort: number | undefined
  if (options.activityWatch) {
    const standIn = await startActivityWatch(options.activityWatch === 'offline' ? [] : options.activityWatch)
    activityWatchPort = standIn.port
    if (options.activityWatch === 'offline') await standIn.close()
    else activityWatch = standIn
  }
  bridge = startBridge(dataDir, { activityWatchPort })
  opened = await openPage(web.browser, `${web.server.origin}/index.html`, { bridge, savePath: join(dataDir, 'backup.json') })
  const { page } = opened
  await page.locator('main h1').waitFor()
  if (options.demo) {
    await page.locator('.demo-link').click()
    await page.locator('.demo-banner').waitFor()
  }
  await page.locator('.nav-item[data-view="settings"]').click()
  await page.locator('.settings-columns').waitFor()
  return page
}

const snapshotOf = async (demo = false) => (await request(bridge!, 'snapshot', {}, demo)) as Snapshot

/** Buckets of the two watchers on one host, each with an event that ended that long ago. */
function watchers(host: string, endedMsAgo: number): StandInBucket[] {
  const timestamp = new Date(Date.now() - endedMsAgo - 25_000).toISOString()
  const [window, afk] = watcherBuckets(host)
  return [
    { ...window, events: [{ timestamp, duration: 25, data: { app: 'Editor', title: 'Budget' } }] },
    { ...afk, events: [{ timestamp, duration: 25, data: { status: 'not-afk' } }] },
  ]
}

const freshWatchers = (host: string) => watchers(host, 5_000)

const stateLine = (page: Page) => page.locator('.connection-state')
const startButton = (page: Page) => page.getByRole('button', { name: 'Starta lokal import' })
const toast = (page: Page) => page.locator('.toast')

async function checkConnection(page: Page) {
  await page.getByRole('button', { name: 'Kontrollera anslutning' }).click()
  await toast(page).waitFor()
}

test('the privacy choices and the retention read back from a fresh snapshot after a reload', async () => {
  const page = await start()
  const [apps, terms] = [page.locator('.boundaries-card textarea').nth(0), page.locator('.boundaries-card textarea').nth(1)]
  await apps.fill('  Signal  \n\n1Password\n')
  await terms.fill('Privat projekt\n   \nLäkare')
  await page.locator('.retention-field select').selectOption('30')
  await page.getByRole('button', { name: 'Spara integritetsval' }).click()
  await expect.poll(() => toast(page).textContent()).toContain('Sparat på din dator')

  const saved = await snapshotOf()
  expect(saved.settings.excludedApps).toEqual(['Signal', '1Password'])
  expect(saved.settings.excludedTerms).toEqual(['Privat projekt', 'Läkare'])
  expect(saved.settings.retentionDays).toBe(30)
  // The language is the shell's own choice and is not part of this form.
  const form = bridge!.calls.find((c) => c.args.action === 'save_settings')
  expect(Object.keys((form?.args.payload as object) ?? {}).sort()).toEqual(['excludedApps', 'excludedTerms', 'retentionDays'])

  await page.reload()
  await page.locator('main h1').waitFor()
  await page.locator('.nav-item[data-view="settings"]').click()
  await page.locator('.boundaries-card').waitFor()
  expect(await apps.inputValue()).toBe('Signal\n1Password')
  expect(await terms.inputValue()).toBe('Privat projekt\nLäkare')
  expect(await page.locator('.retention-field select').inputValue()).toBe('30')
  expect(await page.locator('.storage-path code').textContent()).toBe(saved.dataDirectory)
  expect(opened!.problems).toEqual([])
})

test('the backup export writes the store as the backup file', async () => {
  const page = await start()
  await page.getByRole('button', { name: 'Exportera privat säkerhetskopia' }).click()
  await expect.poll(() => toast(page).textContent()).toContain('Exporten är klar')
  const backup = JSON.parse(readFileSync(join(dataDir, 'backup.json'), 'utf8')) as { demo: boolean; schemaVersion: number }
  expect(backup).toMatchObject({ demo: false, schemaVersion: 1 })
})

test('the scope card says to quit from the tray’s menu or with Ctrl+Q, in each language', async () => {
  const page = await start()
  const hint = page.locator('.scope-card .small-note')
  expect(await hint.textContent()).toBe(
    'Morvale fortsätter importera i bakgrunden när du stänger fönstret. Avsluta appen via menyn på dess ikon i systemfältet eller med Ctrl+Q i fönstret. Öppna appen igen nästa arbetsdag.',
  )
  await page.locator('.language-control select').selectOption('en')
  await expect
    .poll(() => hint.textContent())
    .toBe(
      'Morvale keeps importing in the background when you close its window. Quit from the menu of its tray icon, or with Ctrl+Q in the window. Open the app again on your next working day.',
    )
  expect(opened!.problems).toEqual([])
})

describe('the connection', () => {
  test('before any check the state reads not checked and the import cannot start', async () => {
    const page = await start({ activityWatch: freshWatchers(hostname()) })
    expect(await stateLine(page).textContent()).toContain('Inte kontrollerad')
    await page.locator('.consent-row input').check()
    expect(await startButton(page).isDisabled()).toBe(true)
  })

  test.each<[string, StandInBucket[] | 'offline', string]>([
    ['nothing answers', 'offline', 'ActivityWatch är inte igång'],
    ['no window watcher', [], 'Ingen fönsterkälla hittades'],
    ['no idle watcher', [freshWatchers('morvale-test')[0]], 'Inaktivitetsinsamling saknas'],
    ['watchers that stopped writing', watchers('morvale-test', 10 * 60_000), 'ActivityWatch samlar inte in just nu'],
  ])('%s: the check shows it, and start stays disabled with consent', async (_name, buckets, text) => {
    const page = await start({ activityWatch: buckets })
    await checkConnection(page)
    await expect.poll(() => stateLine(page).textContent()).toContain(text)
    expect(await stateLine(page).getAttribute('class')).not.toContain('ready')
    await page.locator('.consent-row input').check()
    expect(await startButton(page).isDisabled()).toBe(true)
    expect((await snapshotOf()).settings.importEnabled).toBe(false)
  })

  test('an offline check says why in a toast', async () => {
    const page = await start({ activityWatch: 'offline' })
    await checkConnection(page)
    expect(await toast(page).getAttribute('class')).toContain('toast-error')
    expect(await toast(page).textContent()).toContain('ActivityWatch')
  })

  test('ready: consent starts the import from the chosen source, and pause keeps the tick', async () => {
    const page = await start({ activityWatch: [...freshWatchers(hostname()), ...freshWatchers('laptop')] })
    await checkConnection(page)
    await expect.poll(() => stateLine(page).getAttribute('class')).toContain('ready')
    expect(await stateLine(page).textContent()).toContain('ActivityWatch är tillgängligt')

    // The check picked the bucket of this machine; the user picks the other one.
    const source = page.locator('.connection-card select')
    const fill = () => source.evaluate((select) => getComputedStyle(select).backgroundColor)
    expect(await fill()).toBe('rgb(255, 255, 255)')
    expect(await source.locator('option').allTextContents()).toEqual(['laptop', hostname()].sort((a, b) => (a < b ? -1 : 1)))
    expect(await source.inputValue()).toBe(`aw-watcher-window_${hostname()}`)
    await source.selectOption('aw-watcher-window_laptop')

    expect(await startButton(page).isDisabled()).toBe(true)
    await page.locator('.consent-row input').check()
    await startButton(page).click()
    await expect.poll(() => toast(page).textContent()).toContain('Lokal import är igång från och med nu')
    const started = await snapshotOf()
    expect(started.settings.importEnabled).toBe(true)
    expect(started.settings.bucketId).toBe('aw-watcher-window_laptop')
    expect(started.settings.importWindows).toHaveLength(1)
    expect(await page.locator('.consent-row').count()).toBe(0)
    expect(await source.isDisabled()).toBe(true)
    // Opaque grey like a disabled button, not white like a field that takes a choice.
    expect(await fill()).toBe('rgb(228, 228, 231)')

    await page.getByRole('button', { name: 'Pausa import' }).click()
    await expect.poll(() => toast(page).textContent()).toContain('Importen till Morvale har pausats')
    expect((await snapshotOf()).settings.importEnabled).toBe(false)
    expect(await page.locator('.consent-row input').isChecked()).toBe(true)
    expect(opened!.problems).toEqual([])
  })
})

test('in demo mode the card only explains, and the reset brings back the sample data', async () => {
  const page = await start({ demo: true })
  expect(await page.locator('.connection-card .info-note').textContent()).toBe(
    'Demoläget använder fiktiv aktivitet. Gå till din orvik för att ansluta ActivityWatch.',
  )
  expect(await page.locator('.connection-state').count()).toBe(0)

  // The privacy form and review time land in the demo store, not the live one.
  const defaults = (await snapshotOf(true)).settings.excludedApps
  expect(defaults).not.toContain('Demoapp')
  await page.locator('.boundaries-card textarea').nth(0).fill('Demoapp')
  await page.getByRole('button', { name: 'Spara integritetsval' }).click()
  await expect.poll(() => toast(page).textContent()).toContain('Sparat på din dator')
  const seededDay = (await snapshotOf(true)).metrics.at(-1)!.day
  await request(bridge!, 'review_time', { day: seededDay, seconds: 60 }, true)
  const changed = await snapshotOf(true)
  expect(changed.settings.excludedApps).toEqual(['Demoapp'])
  expect(changed.metrics.at(-1)?.reviewSeconds).toBe(60)
  expect((await snapshotOf()).settings.excludedApps).toEqual(defaults)

  await page.locator('.toast .icon-button').click()
  await page.getByRole('button', { name: 'Återställ exempeldata' }).click()
  await expect.poll(() => toast(page).textContent()).toContain('Sparat på din dator')
  const reset = await snapshotOf(true)
  expect(reset.settings.excludedApps).toEqual(defaults)
  expect(reset.metrics.map((m) => m.reviewSeconds)).toEqual(reset.metrics.map(() => 0))
  expect(reset.clients.map((c) => c.id)).toEqual(['demo-north', 'demo-bageriet', 'demo-luma'])
  expect(opened!.problems).toEqual([])
})
