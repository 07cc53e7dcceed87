import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { afterEach, describe, expect, test } from 'vitest'
import type { Client, Entry, Snapshot } from '../src/types'
import { type ActivityWatch, startActivityWatch, watcherBuckets } from './support/activitywatch'
import { type Bridge, request, startBridge } from './support/bridge'
import { type OpenPage, openPage, usePageHarness } from './support/browser'

// The Clients page and its editor in Chromium over a real data directory: what the page
// saves is read back from the store, and the store's refusals show where the user acts.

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

const TEXTS = {
  sv: {
    add: 'Lägg till kund eller projekt',
    name: 'Namn',
    phrases: 'Sökord i titlar',
    save: 'Spara',
    saved: 'Kunden eller projektet har sparats',
    archive: 'Arkivera',
    archivedToast: 'Arkiverad. Befintliga godkända tider finns kvar.',
    restore: 'Återaktivera',
    restored: 'Återaktiverad',
    active: 'Aktiva',
    archived: 'Arkiverade',
    edit: 'Redigera',
    duplicate: 'Namnet finns redan. Använd ett annat namn.',
  },
  en: {
    add: 'Add client or project',
    name: 'Name',
    phrases: 'Phrases in window titles',
    save: 'Save',
    saved: 'Client or project saved',
    archive: 'Archive',
    archivedToast: 'Archived. Existing approved entries are preserved.',
    restore: 'Restore',
    restored: 'Restored',
    active: 'Active',
    archived: 'Archived',
    edit: 'Edit',
    duplicate: 'That name already exists. Choose a different name.',
  },
} as const

type Texts = (typeof TEXTS)[keyof typeof TEXTS]

async function openClientsPage(options: { now?: string } = {}): Promise<Page> {
  opened = await openPage(web.browser, `${web.server.origin}/index.html`, { bridge, now: options.now })
  const { page } = opened
  await page.locator('main h1').waitFor()
  await page.locator('.nav-item[data-view="clients"]').click()
  await page.locator('.section-toolbar').waitFor()
  return page
}

const snapshotOf = async () => (await request(bridge!, 'snapshot', {})) as Snapshot
const cardNames = (page: Page) => page.locator('.client-card:not(.client-add) h3').allTextContents()
const toast = (page: Page) => page.locator('.toast')
const dialog = (page: Page) => page.locator('dialog.modal')
const showList = (page: Page, texts: Texts, list: 'active' | 'archived') =>
  page.locator('.segmented button', { hasText: texts[list] }).click()

async function addClient(page: Page, texts: Texts, name: string, phrases: string) {
  await page.locator('.page-heading').getByRole('button', { name: texts.add }).click()
  await dialog(page).getByLabel(texts.name).fill(name)
  await dialog(page).getByLabel(texts.phrases).fill(phrases)
  await dialog(page).getByRole('button', { name: texts.save }).click()
}

describe('a client’s phrase decides the suggestion of time imported after it', () => {
  // The import was switched on at T0 (a first store session pinned there); the page and
  // the store then run at T1, with a spell of activity in between whose window title
  // carries the new client's phrase.
  const T0 = Date.parse('2026-03-10T09:00:00Z')
  const T1 = T0 + 45 * 60_000
  const iso = (ms: number) => new Date(ms).toISOString()
  const [windowBucket, afkBucket] = watcherBuckets()

  async function storeWithImportSwitchedOn() {
    dataDir = mkdtempSync(join(tmpdir(), 'morvale-e2e-'))
    activityWatch = await startActivityWatch([
      { ...windowBucket, events: [{ timestamp: iso(T0 - 60_000), duration: 50, data: { app: 'Mail', title: 'Inbox' } }] },
      { ...afkBucket, events: [{ timestamp: iso(T0 - 60_000), duration: 50, data: { status: 'not-afk' } }] },
    ])
    const first = startBridge(dataDir, { activityWatchPort: activityWatch.port, now: iso(T0) })
    await request(first, 'set_import', { enabled: true, bucketId: windowBucket.id })
    expect(await first.close()).toBe(0)
    activityWatch.addEvents(windowBucket.id, [
      { timestamp: iso(T0 + 5 * 60_000), duration: 39 * 60, data: { app: 'Calc', title: 'Harbour Light - budget.ods' } },
    ])
    activityWatch.addEvents(afkBucket.id, [{ timestamp: iso(T0 + 4 * 60_000), duration: 40 * 60, data: { status: 'not-afk' } }])
    bridge = startBridge(dataDir, { activityWatchPort: activityWatch.port, now: iso(T1) })
  }

  const importedEntry = async (): Promise<Entry> => {
    const entries = (await snapshotOf()).entries
    expect(entries).toHaveLength(1)
    return entries[0]
  }

  test('added, it is suggested; archived, the suggestion goes; restored, it comes back', async () => {
    await storeWithImportSwitchedOn()
    const texts = TEXTS.sv
    const page = await openClientsPage({ now: iso(T1) })
    expect(await cardNames(page)).toEqual([])

    await addClient(page, texts, 'Fyrvaktaren', '  harbour light ,, fyrvaktaren.se ')
    await expect.poll(() => toast(page).textContent()).toContain(texts.saved)
    expect(await dialog(page).count()).toBe(0)
    expect(await cardNames(page)).toEqual(['Fyrvaktaren'])
    expect(await page.locator('.client-card:not(.client-add) .alias-tags span').allTextContents()).toEqual([
      'harbour light',
      'fyrvaktaren.se',
    ])
    const [added] = (await snapshotOf()).clients
    expect(added).toMatchObject({ name: 'Fyrvaktaren', aliases: ['harbour light', 'fyrvaktaren.se'], color: '#b7b0d5', archived: false })

    await request(bridge!, 'sync')
    expect(await importedEntry()).toMatchObject({ clientId: added.id, matchKind: 'alias', matchEvidence: 'harbour light' })
    // The card counts the imported time once the page has the new snapshot.
    await page.reload()
    await page.locator('.nav-item[data-view="clients"]').click()
    await expect.poll(() => page.locator('.client-card:not(.client-add) footer strong').textContent()).toBe('39 min')

    await page.getByRole('button', { name: `${texts.archive} Fyrvaktaren` }).click()
    await expect.poll(() => toast(page).textContent()).toContain(texts.archivedToast)
    expect(await cardNames(page)).toEqual([])
    expect((await snapshotOf()).clients[0].archived).toBe(true)
    expect(await importedEntry()).toMatchObject({ clientId: null, matchKind: 'unknown' })

    await showList(page, texts, 'archived')
    expect(await cardNames(page)).toEqual(['Fyrvaktaren'])
    await page.getByRole('button', { name: `${texts.restore} Fyrvaktaren` }).click()
    await expect.poll(() => toast(page).textContent()).toContain(texts.restored)
    await expect.poll(() => cardNames(page)).toEqual([])
    await showList(page, texts, 'active')
    expect(await cardNames(page)).toEqual(['Fyrvaktaren'])
    expect(await importedEntry()).toMatchObject({ clientId: added.id, matchKind: 'alias' })
    expect(opened!.problems).toEqual([])
  })
})

test('the Day page’s onboarding opens the same editor, and the first client saved there lands on the Clients page', async () => {
  dataDir = mkdtempSync(join(tmpdir(), 'morvale-e2e-'))
  bridge = startBridge(dataDir)
  opened = await openPage(web.browser, `${web.server.origin}/index.html`, { bridge })
  const { page } = opened
  const texts = TEXTS.sv
  const primary = page.locator('.onboarding-actions .button.primary')
  await expect.poll(() => primary.textContent()).toContain('Lägg till mitt första projekt')
  await primary.click()
  expect(await dialog(page).locator('#modal-title').textContent()).toBe(texts.add)
  await dialog(page).getByLabel(texts.name).fill('Studio North')
  await dialog(page).getByRole('button', { name: texts.save }).click()
  await expect.poll(() => toast(page).textContent()).toContain(texts.saved)
  // With an active client the same button leads on to connecting the activity source.
  await expect.poll(() => primary.textContent()).toContain('Anslut aktivitet')
  await page.locator('.nav-item[data-view="clients"]').click()
  await expect.poll(() => cardNames(page)).toEqual(['Studio North'])
  expect(opened.problems).toEqual([])
})

describe.each(['sv', 'en'] as const)('a name an active client holds is refused (%s)', (locale) => {
  const texts = TEXTS[locale]

  async function storeWithClients(): Promise<Client[]> {
    dataDir = mkdtempSync(join(tmpdir(), 'morvale-e2e-'))
    bridge = startBridge(dataDir)
    await request(bridge, 'save_settings', { locale })
    await request(bridge, 'save_client', { name: 'Oldco', aliases: ['oldco.se'] })
    const { clients } = await snapshotOf()
    await request(bridge, 'archive_client', { id: clients[0].id })
    await request(bridge, 'save_client', { name: 'Studio North' })
    await request(bridge, 'save_client', { name: 'ÖLDCO' })
    return (await snapshotOf()).clients
  }

  test('inside the dialog, which keeps the user’s input', async () => {
    const before = await storeWithClients()
    const page = await openClientsPage()
    await addClient(page, texts, 'studio NORTH', 'north')
    await expect.poll(() => dialog(page).locator('.modal-error').textContent()).toBe(texts.duplicate)
    expect(await toast(page).count()).toBe(0)
    expect(await dialog(page).getByLabel(texts.name).inputValue()).toBe('studio NORTH')
    expect(await dialog(page).getByLabel(texts.phrases).inputValue()).toBe('north')
    // Typing clears the line; a rename to a free name then goes through.
    await dialog(page).getByLabel(texts.name).fill('Studio South')
    expect(await dialog(page).locator('.modal-error').count()).toBe(0)
    await dialog(page).getByRole('button', { name: texts.save }).click()
    await expect.poll(() => toast(page).textContent()).toContain(texts.saved)
    expect((await snapshotOf()).clients.map((c) => c.name)).toEqual([...before.map((c) => c.name), 'Studio South'])

    // Editing: the other active client's name, folded, is taken as well.
    await page.getByRole('button', { name: `${texts.edit} Studio North` }).click()
    await dialog(page).getByLabel(texts.name).fill('Studio Söuth')
    await dialog(page).getByRole('button', { name: texts.save }).click()
    await expect.poll(() => dialog(page).locator('.modal-error').textContent()).toBe(texts.duplicate)
    expect((await snapshotOf()).clients.find((c) => c.name === 'Studio North')).toBeDefined()
    expect(opened!.problems).toEqual([])
  })

  test('a restore as an error toast, the client staying archived', async () => {
    const before = await storeWithClients()
    const page = await openClientsPage()
    await showList(page, texts, 'archived')
    await page.getByRole('button', { name: `${texts.restore} Oldco` }).click()
    const error = page.locator('.toast.toast-error')
    await expect.poll(() => error.textContent()).toContain(texts.duplicate)
    expect(await cardNames(page)).toEqual(['Oldco'])
    expect((await snapshotOf()).clients).toEqual(before)
    expect(opened!.problems).toEqual([])
  })
})
