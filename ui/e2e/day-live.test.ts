import type { Page } from 'playwright-core'
import { afterEach, expect, test } from 'vitest'
import { type ActivityWatch, rawJson, startActivityWatch, watcherBuckets } from './support/activitywatch'
import { request, startBridge } from './support/bridge'
import { usePageHarness } from './support/browser'
import { dayPage, freshDataDir, openSession, type Session, sent, WEEKDAY } from './support/session'

// The Day page over a live store that the tests fill through the actions themselves.

const web = usePageHarness()
let session: Session | undefined
let activityWatch: ActivityWatch | undefined

afterEach(async () => {
  if (session) expect(await session.close()).toBe(0)
  await activityWatch?.close()
  session = undefined
  activityWatch = undefined
})

// 08:00 to 08:30 in Stockholm, with no client.
const MORNING = {
  clientId: null,
  description: '',
  activity: 'work',
  billable: true,
  remember: false,
  start: '08:00',
  end: '08:30',
  status: 'pending',
}

const dialog = (page: Page) => page.locator('dialog.modal[open]')
const rows = (page: Page) => page.locator('.timeline-row')
const toast = (page: Page) => page.locator('.toast')

async function addManual(page: Page, start: string, end: string, client?: string) {
  await page.locator('.panel-heading .text-button').click()
  await dialog(page).waitFor()
  const times = dialog(page).locator('input[type="time"]')
  await times.nth(0).fill(start)
  await times.nth(1).fill(end)
  if (client) await dialog(page).locator('select').first().selectOption(client)
  await dialog(page).locator('button[type="submit"]').click()
}

async function chooseLanguage(page: Page, value: string) {
  await page.locator('.language-control select').selectOption(value)
  await page.waitForFunction((lang) => document.documentElement.lang === lang, value)
}

test('manual time is added, and an overlapping period is refused inside the open dialog in both languages', async () => {
  session = await openSession(web.browser, web.server.origin)
  const { page } = session
  await dayPage(page)
  // A new store opens on the onboarding card; a first entry of the morning brings the timeline.
  expect(await page.locator('.onboarding-card').count()).toBe(1)
  await request(session.bridge, 'add_manual', { ...MORNING, day: WEEKDAY })
  await page.reload()
  await dayPage(page)

  await addManual(page, '09:00', '10:00', 'internal')
  await dialog(page).waitFor({ state: 'detached' })
  await expect.poll(() => toast(page).textContent()).toContain('Aktiviteten har sparats')
  expect(await rows(page).count()).toBe(2)
  expect(await rows(page).nth(1).textContent()).toContain('Intern tid')
  expect(sent(session.bridge, 'add_manual').map((c) => c.payload)).toEqual([
    { ...MORNING, day: WEEKDAY },
    {
      clientId: 'internal',
      description: '',
      activity: 'meeting',
      billable: false,
      remember: false,
      start: '09:00',
      end: '10:00',
      status: 'pending',
      day: WEEKDAY,
    },
  ])

  await addManual(page, '09:30', '10:30')
  const error = dialog(page).locator('.modal-error')
  await expect.poll(() => error.textContent()).toContain('Perioden överlappar befintlig tid.')
  expect(await page.locator('.toast-error').count()).toBe(0)
  // The user's input stays for a correction.
  expect(await dialog(page).locator('input[type="time"]').nth(0).inputValue()).toBe('09:30')
  await dialog(page).getByRole('button', { name: 'Avbryt' }).click()
  await dialog(page).waitFor({ state: 'detached' })

  await chooseLanguage(page, 'en')
  await addManual(page, '09:30', '10:30')
  await expect.poll(() => error.textContent()).toContain('This overlaps an existing entry.')
  expect(await dialog(page).locator('.eyebrow').textContent()).toBe('11 March')
  expect(await rows(page).count()).toBe(2)
  expect(session.problems).toEqual([])
})

test('when the open block’s entries are gone from the store, the dialog says so and closes', async () => {
  session = await openSession(web.browser, web.server.origin)
  const { page, bridge } = session
  await dayPage(page)
  const oldDay = '2026-02-19'
  await request(bridge, 'add_manual', { ...MORNING, day: oldDay })
  await page.getByLabel('Datum').fill(oldDay)
  await expect.poll(() => rows(page).count()).toBe(1)
  await rows(page).first().click()
  await dialog(page).waitFor()
  await dialog(page).locator('select').first().selectOption('internal')

  // Elsewhere the store drops the entry: the retention purge takes pending time older
  // than 14 days, as an import replaces a day's suggestions.
  await request(bridge, 'save_settings', { retentionDays: 14 })
  await dialog(page).getByRole('button', { name: 'Spara & godkänn' }).click()
  await expect.poll(() => dialog(page).locator('.modal-error').textContent()).toContain(
    'Kontrollera uppgifterna och försök igen.',
  )
  await dialog(page).getByRole('button', { name: 'Stäng' }).click()
  await dialog(page).waitFor({ state: 'detached' })
  await expect.poll(() => rows(page).count()).toBe(0)
  expect(await page.locator('.toast-error').count()).toBe(0)
})

// ActivityWatch as the two watchers leave it: a window event that is still current, with
// the user active throughout.
const window = (start: string, end: string, app: string, title: string) => ({
  timestamp: `${WEEKDAY}T${start}:00Z`,
  duration: (Date.parse(`${WEEKDAY}T${end}:00Z`) - Date.parse(`${WEEKDAY}T${start}:00Z`)) / 1000,
  data: { app, title },
})
const active = (start: string, end: string) => ({ ...window(start, end, '', ''), data: { status: 'not-afk' } })

test('a block reviewed with remember brings a later entry of the same title along', async () => {
  const [windowBucket, afkBucket] = watcherBuckets()
  activityWatch = await startActivityWatch([
    { ...windowBucket, events: [window('07:58', '08:00', 'Terminal', 'shell')] },
    { ...afkBucket, events: [active('07:58', '08:00')] },
  ])
  const dataDir = freshDataDir()
  // Import is switched on at 09:00 in Stockholm, while the watchers are current.
  const earlier = startBridge(dataDir, { activityWatchPort: activityWatch.port, now: `${WEEKDAY}T08:00:00Z` })
  await request(earlier, 'check_connection')
  await request(earlier, 'set_import', { enabled: true, bucketId: windowBucket.id })
  expect(await earlier.close()).toBe(0)

  activityWatch.addEvents(windowBucket.id, [
    window('08:30', '09:00', 'Excel', 'Budget Q1.xlsx'),
    window('09:00', '09:30', 'Mail', 'Inbox'),
    window('09:30', '10:00', 'Excel', 'Budget Q1.xlsx'),
    window('10:58', '11:00', 'Terminal', 'shell'),
  ])
  activityWatch.addEvents(afkBucket.id, [active('08:00', '11:00')])

  session = await openSession(web.browser, web.server.origin, { activityWatchPort: activityWatch.port, dataDir })
  const { page, bridge } = session
  await dayPage(page)
  await request(bridge, 'save_client', { name: 'Studio North', color: '#3d6f5c', aliases: [] })
  await page.getByRole('button', { name: 'Synka aktivitet' }).click()
  await expect.poll(() => rows(page).filter({ hasText: 'Budget Q1.xlsx' }).count()).toBe(2)

  await rows(page).filter({ hasText: 'Budget Q1.xlsx' }).first().click()
  await dialog(page).waitFor()
  await dialog(page).locator('select').first().selectOption({ label: 'Studio North' })
  await dialog(page).getByLabel('Kom ihåg den här fönstertiteln för kunden').check()
  await dialog(page).getByRole('button', { name: 'Spara & godkänn' }).click()
  await dialog(page).waitFor({ state: 'detached' })

  const budget = rows(page).filter({ hasText: 'Budget Q1.xlsx' })
  await expect.poll(() => budget.nth(1).textContent()).toContain('Studio North')
  expect(await budget.nth(0).getAttribute('class')).toContain('is-approved')
  expect(await budget.nth(1).textContent()).toContain('Inlärd regel')
  expect(await budget.nth(1).getAttribute('class')).not.toContain('is-approved')
  expect(await rows(page).filter({ hasText: 'Inbox' }).textContent()).toContain('Ej tilldelad')
  expect(sent(bridge, 'review_entries')[0].payload.remember).toBe(true)
})

test('a day holding odd events that the real server sends back, in its indented form, is imported whole', async () => {
  const [windowBucket, afkBucket] = watcherBuckets()
  activityWatch = await startActivityWatch(
    [
      { ...windowBucket, events: [window('07:58', '08:00', 'Terminal', 'shell')] },
      { ...afkBucket, events: [active('07:58', '08:00')] },
    ],
    { testing: true },
  )
  const dataDir = freshDataDir()
  const earlier = startBridge(dataDir, { activityWatchPort: activityWatch.port, now: `${WEEKDAY}T08:00:00Z` })
  await request(earlier, 'check_connection')
  await request(earlier, 'set_import', { enabled: true, bucketId: windowBucket.id })
  expect(await earlier.close()).toBe(0)

  let deep: unknown = []
  for (let level = 1; level < 70; ++level) deep = [deep]
  const cut = window('08:30', '09:00', 'Editor', 'caf\udc80 broken byte')
  activityWatch.addEvents(windowBucket.id, [
    { ...cut, timestamp: `${WEEKDAY}T08:30:00.0000001+00:00` },
    { ...window('09:00', '09:30', 'Mail', 'Inbox'), data: { app: 'Mail', title: 'Inbox', n: rawJson('18446744073709551616'), deep } },
    window('10:58', '11:00', 'Terminal', 'shell'),
  ])
  activityWatch.addEvents(afkBucket.id, [active('08:00', '11:00')])

  session = await openSession(web.browser, web.server.origin, { activityWatchPort: activityWatch.port, dataDir })
  const { page } = session
  await dayPage(page)
  await page.getByRole('button', { name: 'Synka aktivitet' }).click()
  await expect.poll(() => rows(page).filter({ hasText: 'Inbox' }).count()).toBe(1)
  expect(await rows(page).filter({ hasText: 'caf\uFFFD broken byte' }).count()).toBe(1)
})
