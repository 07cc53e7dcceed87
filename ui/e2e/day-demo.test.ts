import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Locator, Page } from 'playwright-core'
import { afterAll, afterEach, beforeAll, expect, test } from 'vitest'
import { request } from './support/bridge'
import { usePageHarness } from './support/browser'
import { dayPage, openSession, type Session, sent, WEEKDAY } from './support/session'

// The Day page over the demo store, seeded for the pinned "today": nine entries of three
// clients in six blocks, two of them without a client.

const web = usePageHarness()
let session: Session | undefined
let exportDir: string

beforeAll(async () => {
  exportDir = mkdtempSync(join(tmpdir(), 'morvale-export-'))
})

afterAll(async () => {
  rmSync(exportDir, { recursive: true, force: true })
})

afterEach(async () => {
  if (session) expect(await session.close()).toBe(0)
  session = undefined
})

async function open(options: { savePath?: string } = {}): Promise<Page> {
  session = await openSession(web.browser, web.server.origin, { demo: true, ...options })
  await dayPage(session.page)
  return session.page
}

const rows = (page: Page) => page.locator('.timeline-row')
const row = (page: Page, client: string, n = 0) => rows(page).filter({ hasText: client }).nth(n)
const dialog = (page: Page) => page.locator('dialog.modal[open]')
const tab = (page: Page, id: string) => page.locator(`.filter-tabs [data-filter="${id}"]`)
const toast = (page: Page) => page.locator('.toast')

async function openRow(page: Page, target: Locator) {
  await target.click()
  await dialog(page).waitFor()
}

test('the demo day shows its blocks, sums and counts', async () => {
  const page = await open()
  expect(await rows(page).count()).toBe(6)
  expect(await page.locator('.stat-card').first().locator('strong').textContent()).toBe('5 h 55 min')
  expect(await tab(page, 'all').textContent()).toContain('6')
  expect(await tab(page, 'ignored').textContent()).not.toMatch(/\d/)
  // Two blocks need a client: the badge of the sidebar counts their entries.
  expect(await page.locator('.timeline-row.unresolved').count()).toBe(2)
  expect(await page.locator('.nav-count').textContent()).toBe('2')
  expect(await page.locator('.capture-status').textContent()).toContain('Demoläge')
  expect(await page.locator('.status-toggle').count()).toBe(0)
  expect(await page.getByRole('button', { name: 'Synka aktivitet' }).isDisabled()).toBe(true)
  expect(await page.getByRole('button', { name: 'Nästa dag' }).isDisabled()).toBe(true)
  expect(await page.locator('.today-chip').count()).toBe(1)
  expect(session?.problems).toEqual([])
})

test('a block is approved from the editor and the dialog closes', async () => {
  const page = await open()
  await openRow(page, row(page, 'Bageriet'))
  expect(await dialog(page).locator('#modal-title').textContent()).toBe('Ge tiden en plats')
  // Each source activity's time range and its application stand apart on its line.
  await dialog(page).locator('.evidence-box .text-button').click()
  const [time, source] = await dialog(page)
    .locator('.evidence-list li')
    .first()
    .locator('span')
    .evaluateAll((parts) => parts.map((part) => part.getBoundingClientRect().toJSON() as DOMRect))
  expect(source.left - time.right).toBeGreaterThanOrEqual(8)
  await dialog(page).getByRole('button', { name: 'Spara & godkänn' }).click()
  await dialog(page).waitFor({ state: 'detached' })
  await expect.poll(() => toast(page).textContent()).toContain('Tiden har godkänts')
  expect(await row(page, 'Bageriet').getAttribute('class')).toContain('is-approved')
  const [review] = sent(session!.bridge, 'review_entries')
  expect(review.payload).toMatchObject({ clientId: 'demo-bageriet', status: 'approved', remember: false })
  expect(review.payload.ids).toEqual([`demo-${WEEKDAY}-2`, `demo-${WEEKDAY}-3`])
})

test('a toast on show when a dialog opens stays readable above it and closes by its button', async () => {
  const page = await open()
  await openRow(page, row(page, 'Bageriet'))
  await dialog(page).getByRole('button', { name: 'Spara & godkänn' }).click()
  await dialog(page).waitFor({ state: 'detached' })
  await toast(page).waitFor()
  await page.locator('.panel-heading .text-button').click()
  await dialog(page).waitFor()
  const onTop = await toast(page).evaluate((box) => {
    const r = box.getBoundingClientRect()
    return box.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2))
  })
  expect(onTop).toBe(true)
  await toast(page).getByRole('button', { name: 'Stäng' }).click()
  await toast(page).waitFor({ state: 'detached' })
  expect(await dialog(page).count()).toBe(1)
})

test('Enter in the split field splits at the proposed midpoint and never approves', async () => {
  const page = await open()
  // The first block runs 08:45 to 10:15 in Stockholm.
  await openRow(page, row(page, 'Studio North'))
  await dialog(page).locator('.split-section summary').click()
  const field = dialog(page).getByLabel('Dela vid')
  expect(await field.inputValue()).toBe('09:30')
  await field.press('Enter')
  await dialog(page).waitFor({ state: 'detached' })
  expect(sent(session!.bridge, 'review_entries')).toEqual([])
  expect(sent(session!.bridge, 'split_entries').map((c) => c.payload)).toEqual([
    { ids: [`demo-${WEEKDAY}-0`, `demo-${WEEKDAY}-1`], at: '09:30' },
  ])
  await expect.poll(() => toast(page).textContent()).toContain('Perioden har delats i två utkast')
  expect(await rows(page).filter({ hasText: 'Studio North' }).count()).toBe(3)
})

test('an excluded block leaves "all", shows under its tab and is restored as a draft', async () => {
  const page = await open()
  await openRow(page, row(page, 'Luma Design'))
  await dialog(page).getByRole('button', { name: 'Undanta tiden' }).click()
  await dialog(page).waitFor({ state: 'detached' })
  await expect.poll(() => row(page, 'Luma Design').count()).toBe(0)
  expect(await tab(page, 'ignored').textContent()).toContain('1')

  await tab(page, 'ignored').click()
  await openRow(page, row(page, 'Luma Design'))
  // An excluded block can only be restored.
  expect(await dialog(page).locator('.split-section').count()).toBe(0)
  expect(await dialog(page).getByRole('button', { name: 'Spara & godkänn' }).count()).toBe(0)
  await dialog(page).getByRole('button', { name: 'Återställ som utkast' }).click()
  await dialog(page).waitFor({ state: 'detached' })
  await tab(page, 'all').click()
  await expect.poll(() => row(page, 'Luma Design').count()).toBe(1)
  expect(sent(session!.bridge, 'review_entries').map((c) => c.payload.status)).toEqual(['ignored', 'pending'])
})

// The keyboard goes on from where the block stood, never from the top of the page, even
// once the block has left the list.
test.each([
  ['its own row when it stays', 2, 'Spara utkast', 6, 2],
  ['the row that took its place', 2, 'Undanta tiden', 5, 3],
  ['the row before it when it was the last', 5, 'Undanta tiden', 5, 4],
])('a block saved with the keys hands the focus to %s', async (_, opened, button, left, focused) => {
  const page = await open()
  const labels = await rows(page).evaluateAll((all) => all.map((r) => r.getAttribute('aria-label')))
  expect(labels).toHaveLength(6)
  await rows(page).nth(opened).focus()
  await page.keyboard.press('Enter')
  await dialog(page).waitFor()
  await dialog(page).getByRole('button', { name: button }).focus()
  await page.keyboard.press('Enter')
  await dialog(page).waitFor({ state: 'detached' })
  await expect.poll(() => rows(page).count()).toBe(left)
  const focus = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName)
  await expect.poll(focus).toBe(labels[focused])
})

// The page's calls to the shell go out in order: once this one is answered, whatever a click
// before it sent has reached the bridge.
async function settled(page: Page) {
  await page.evaluate((day) => {
    const shell = window as unknown as { __MORVALE__: { invoke(c: string, a: object): Promise<unknown> } }
    return shell.__MORVALE__.invoke('request', { action: 'snapshot', payload: { day }, demo: true })
  }, WEEKDAY)
}

// Scrolls the page until the row lies under the point where a control of the dialog it
// opens stands, so that the second click of a double click on the row lands on that control.
async function rowUnder(page: Page, target: Locator, control: (open: Locator) => Locator) {
  await openRow(page, target)
  const box = (await control(dialog(page)).boundingBox())!
  await page.keyboard.press('Escape')
  await dialog(page).waitFor({ state: 'detached' })
  const point = { x: box.x + box.width / 2, y: box.y + box.height / 2 }
  const placed = (await target.boundingBox())!
  await page.evaluate((by) => window.scrollBy(0, by), placed.y + placed.height / 2 - point.y)
  const hit = await target.evaluate((row, { x, y }) => row.contains(document.elementFromPoint(x, y)), point)
  expect(hit).toBe(true)
  return point
}

// Users double-click by habit: the first click opens the dialog, and the second, of the same
// click sequence, must not act on whatever of the dialog now lies under the pointer.
test.each([
  ['"Undanta tiden"', 'Ej tilldelad', (open: Locator) => open.getByRole('button', { name: 'Undanta tiden' })],
  ['"Kom ihåg"', 'Studio North', (open: Locator) => open.locator('.remember-row')],
])('a double click on a row lying under its editor’s %s only opens the editor', async (_, client, control) => {
  const page = await open()
  const target = row(page, client)
  const point = await rowUnder(page, target, control)
  await page.mouse.dblclick(point.x, point.y)
  await settled(page)
  expect(sent(session!.bridge, 'review_entries')).toEqual([])
  expect(await dialog(page).count()).toBe(1)
  expect(await dialog(page).locator('.status-tag').textContent()).toBe('Utkast')
  expect(await dialog(page).locator('.remember-row input:checked').count()).toBe(0)
  // A click of its own, once the double click is over, acts as ever.
  await control(dialog(page)).click()
  if (client === 'Ej tilldelad') {
    await dialog(page).waitFor({ state: 'detached' })
    expect(sent(session!.bridge, 'review_entries').map((c) => c.payload.status)).toEqual(['ignored'])
  } else {
    expect(await dialog(page).locator('.remember-row input').isChecked()).toBe(true)
  }
})

test('a double click on "Godkänn tilldelad tid" leaves its dialog open', async () => {
  const page = await open()
  const approve = page.getByRole('button', { name: 'Godkänn tilldelad tid' })
  await approve.scrollIntoViewIfNeeded()
  const box = (await approve.boundingBox())!
  await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2)
  await settled(page)
  expect(await dialog(page).count()).toBe(1)
  expect(await dialog(page).locator('#modal-title').textContent()).toBe('Godkänn dagens tilldelade tid?')
  expect(sent(session!.bridge, 'approve_known')).toEqual([])
})

// The confirm disables the button that opened the dialog: the keyboard goes on from the card
// it stands in, at the export that is now possible, not from the top of the page.
test('after the keyboard approves all assigned time, the focus stays in the summary card', async () => {
  const page = await open()
  const approve = page.getByRole('button', { name: 'Godkänn tilldelad tid' })
  await page.locator('.summary-nudge .text-button').focus()
  await page.keyboard.press('Tab')
  expect(await approve.evaluate((button) => button === document.activeElement)).toBe(true)
  await page.keyboard.press('Enter')
  await dialog(page).waitFor()
  await dialog(page).getByRole('button', { name: 'Godkänn tiden' }).focus()
  await page.keyboard.press('Enter')
  await dialog(page).waitFor({ state: 'detached' })
  expect(await approve.isDisabled()).toBe(true)
  const focused = () =>
    page.evaluate(() => {
      const at = document.activeElement
      return at?.closest('.summary-card') ? at.textContent?.trim() : at?.tagName
    })
  await expect.poll(focused).toBe('Exportera godkänd tid')
})

test('approving all assigned time counts entries and leaves unassigned time open', async () => {
  const page = await open()
  await page.getByRole('button', { name: 'Godkänn tilldelad tid' }).click()
  expect(await dialog(page).locator('.form-intro').textContent()).toMatch(/^7 aktiviteter/)
  await dialog(page).getByRole('button', { name: 'Godkänn tiden' }).click()
  await dialog(page).waitFor({ state: 'detached' })
  await expect.poll(() => page.locator('.timeline-row.is-approved').count()).toBe(4)
  expect(await page.locator('.timeline-row.unresolved').count()).toBe(2)
  expect(await page.getByRole('button', { name: 'Godkänn tilldelad tid' }).isDisabled()).toBe(true)
  expect(sent(session!.bridge, 'approve_known').map((c) => c.payload)).toEqual([{ day: WEEKDAY }])
})

test('the day’s rating and note are saved and come back', async () => {
  const page = await open()
  const card = page.locator('.feedback-card')
  expect(await card.getByRole('button', { name: 'Spara dagens reflektion' }).isDisabled()).toBe(true)
  await card.getByRole('button', { name: 'Betyg 4 av 5' }).click()
  await card.locator('textarea').fill('Dokumenten gick bra.')
  await card.getByRole('button', { name: 'Spara dagens reflektion' }).click()
  await expect.poll(() => toast(page).textContent()).toContain('Din reflektion är sparad lokalt')
  expect(await card.locator('.success-text').count()).toBe(1)

  await page.reload()
  await dayPage(page)
  expect(await card.locator('.rating-row .chosen').count()).toBe(4)
  expect(await card.locator('textarea').inputValue()).toBe('Dokumenten gick bra.')
  expect(await card.getByRole('button', { name: 'Betyg 4 av 5' }).getAttribute('aria-pressed')).toBe('true')
})

test('the day’s CSV goes through the save dialog to the chosen file', async () => {
  const savePath = join(exportDir, 'dag.csv')
  const page = await open({ savePath })
  const exportButton = page.getByRole('button', { name: 'Exportera godkänd tid' })
  expect(await exportButton.isDisabled()).toBe(true)
  await openRow(page, row(page, 'Bageriet'))
  await dialog(page).getByRole('button', { name: 'Spara & godkänn' }).click()
  await dialog(page).waitFor({ state: 'detached' })
  await exportButton.click()
  await expect.poll(() => toast(page).textContent()).toContain('Exporten är klar')
  expect(existsSync(savePath)).toBe(true)
  const csv = readFileSync(savePath, 'utf8')
  expect(csv).toContain('Bageriet')
  expect(csv).not.toContain('Studio North')
  expect(sent(session!.bridge, 'export_csv')).toEqual([])
  expect(session!.bridge.calls.filter((c) => c.command === 'save_export').map((c) => c.args)).toEqual([
    { kind: 'csv', from: WEEKDAY, to: WEEKDAY, demo: true, savePath },
  ])
})

test('a drag that selects text and ends over the backdrop keeps the dialog and its input', async () => {
  const page = await open()
  await openRow(page, row(page, 'Bageriet'))
  const description = dialog(page).locator('textarea')
  await description.fill('Budgetarbete för kvartalet')
  const box = (await description.boundingBox())!
  await page.mouse.move(box.x + box.width - 5, box.y + 8)
  await page.mouse.down()
  await page.mouse.move(5, 5, { steps: 5 })
  await page.mouse.up()
  expect(await dialog(page).count()).toBe(1)
  expect(await description.inputValue()).toBe('Budgetarbete för kvartalet')
  // A press and release both on the backdrop still closes it.
  await page.mouse.click(5, 5)
  await dialog(page).waitFor({ state: 'detached' })
})

test('the date field takes only a real day up to today', async () => {
  const page = await open()
  const field = page.getByLabel('Datum')
  const days = () => sent(session!.bridge, 'snapshot').map((c) => c.payload.day)
  const before = days().length
  for (const text of ['2026-03-12', '2031-01-01']) {
    await field.evaluate((input: HTMLInputElement, value) => {
      input.value = value
      input.dispatchEvent(new Event('change', { bubbles: true }))
    }, text)
  }
  expect(await field.inputValue()).toBe(WEEKDAY)
  await field.fill('2026-03-02')
  await expect.poll(() => days().at(-1)).toBe('2026-03-02')
  expect(days().slice(before)).toEqual(['2026-03-02'])
  expect(await page.locator('.today-button').count()).toBe(1)
  expect(await page.getByRole('button', { name: 'Nästa dag' }).isDisabled()).toBe(false)
})

test('review mode’s seconds reach the day’s review time in the store', async () => {
  const page = await open()
  await page.getByRole('button', { name: 'Granska dagen' }).click()
  await page.locator('.review-banner').waitFor()
  expect(await tab(page, 'pending').getAttribute('class')).toContain('selected')
  await page.clock.runFor(12_000)
  await expect.poll(() => sent(session!.bridge, 'review_time').length).toBeGreaterThan(0)
  await page.getByRole('button', { name: 'Klar för idag' }).click()
  await expect.poll(() => page.locator('.review-banner').count()).toBe(0)
  const reports = sent(session!.bridge, 'review_time')
  expect(reports.every((r) => r.payload.day === WEEKDAY && r.demo && (r.payload.seconds as number) <= 60)).toBe(true)
  const reported = reports.reduce((sum, r) => sum + (r.payload.seconds as number), 0)
  expect(reported).toBeGreaterThanOrEqual(11)
  await expect
    .poll(async () => {
      const snap = (await request(session!.bridge, 'snapshot', { day: WEEKDAY }, true)) as {
        metrics: { day: string; reviewSeconds: number }[]
      }
      return snap.metrics.find((m) => m.day === WEEKDAY)?.reviewSeconds
    })
    .toBeCloseTo(reported, 3)
})
