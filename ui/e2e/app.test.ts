import { mkdtempSync, readdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { afterEach, beforeEach, expect, test } from 'vitest'
import { type Bridge, startBridge } from './support/bridge'
import { type OpenPage, openPage, usePageHarness } from './support/browser'

// The built page in Chromium, its page interface backed by the real command code over a
// real data directory.

/** 02:00 in Stockholm on the 11th, still the 10th in New York, where the page runs. Page and
 * core start at the same instant, so both agree on "today" whenever the test runs. */
const NOW = '2026-03-11T01:00:00Z'
const STOCKHOLM_TODAY = '2026-03-11'

const web = usePageHarness()
let dataDir: string
let bridge: Bridge
let opened: OpenPage

beforeEach(async () => {
  dataDir = mkdtempSync(join(tmpdir(), 'morvale-e2e-'))
  bridge = startBridge(dataDir, { now: NOW })
  opened = await openPage(web.browser, `${web.server.origin}/index.html`, { bridge, now: NOW })
})

afterEach(async () => {
  await opened?.context.close()
  expect(await bridge.close()).toBe(0)
  rmSync(dataDir, { recursive: true, force: true })
})

const heading = (page: Page) => page.locator('main h1')
const snapshots = () => bridge.calls.filter((c) => c.command === 'request' && c.args.action === 'snapshot')

async function chooseLanguage(page: Page, value: string) {
  await page.getByLabel('Språk').or(page.getByLabel('Language')).selectOption(value)
}

test('the first load shows the day page of a new store in Swedish', async () => {
  const { page, problems } = opened
  await expect.poll(() => heading(page).textContent()).toBe('Så blev dagen')
  expect(await page.evaluate(() => document.documentElement.lang)).toBe('sv')
  expect(await page.locator('.nav-item.active').getAttribute('data-view')).toBe('day')
  expect(await page.locator('.nav-count').count()).toBe(0)
  expect(await page.locator('.demo-banner').count()).toBe(0)
  expect(await page.locator('.toast').count()).toBe(0)
  // The page runs in New York; the day it asks for is Stockholm's.
  expect(snapshots()[0].args).toEqual({ action: 'snapshot', payload: { day: STOCKHOLM_TODAY }, demo: false })
  expect(readdirSync(dataDir).sort()).toEqual(['demo.sqlite3', 'orvik.sqlite3'])
  expect(problems).toEqual([])
})

test('the demo switch survives a reload, and leaving it does too', async () => {
  const { page, problems } = opened
  await heading(page).waitFor()
  await page.locator('.demo-link').click()
  await expect.poll(() => page.locator('.demo-banner').textContent()).toContain('Demoläge')
  await heading(page).waitFor()
  expect(await page.evaluate(() => localStorage.getItem('morvale-demo'))).toBe('true')
  expect(snapshots().at(-1)?.args.demo).toBe(true)

  await page.reload()
  await heading(page).waitFor()
  expect(await page.locator('.demo-banner').count()).toBe(1)
  expect(await page.locator('.demo-link').textContent()).toContain('Till min orvik')
  expect(snapshots().at(-1)?.args.demo).toBe(true)

  await page.locator('.demo-banner button').click()
  await expect.poll(() => page.locator('.demo-banner').count()).toBe(0)
  await page.reload()
  await heading(page).waitFor()
  expect(await page.locator('.demo-banner').count()).toBe(0)
  expect(snapshots().at(-1)?.args.demo).toBe(false)
  expect(problems).toEqual([])
})

test('choosing English saves it in the store and turns the page English', async () => {
  const { page, problems } = opened
  await heading(page).waitFor()
  await chooseLanguage(page, 'en')
  await expect.poll(() => heading(page).textContent()).toBe('How your day took shape')
  expect(await page.evaluate(() => document.documentElement.lang)).toBe('en')
  expect(await page.locator('[data-view="day"]').textContent()).toContain('My day')
  const saves = bridge.calls.filter((c) => c.args.action === 'save_settings')
  expect(saves.map((c) => c.args)).toEqual([{ action: 'save_settings', payload: { locale: 'en' }, demo: false }])
  // No success toast for a change of language.
  expect(await page.locator('.toast').count()).toBe(0)

  // The choice lives in the store, so a new page starts in English after its first load.
  await page.reload()
  await expect.poll(() => heading(page).textContent()).toBe('How your day took shape')
  expect(await page.locator('.language-control select').inputValue()).toBe('en')
  expect(problems).toEqual([])
})

test('a refused change shows the store’s message as an error toast in each language', async () => {
  const { page, problems } = opened
  await heading(page).waitFor()
  // A language the store does not accept: the select offers none, so the test adds one.
  const chooseUnknown = () =>
    page.evaluate(() => {
      const select = document.querySelector<HTMLSelectElement>('.language-control select')!
      if (!select.querySelector('option[value="xx"]')) select.add(new Option('XX', 'xx'))
      select.value = 'xx'
      select.dispatchEvent(new Event('change'))
    })

  await chooseUnknown()
  const toast = page.locator('.toast.toast-error')
  await expect.poll(() => toast.textContent()).toContain('Kontrollera uppgifterna och försök igen.')
  expect(await toast.getAttribute('role')).toBe('alert')
  // The language stays, and the select shows it again.
  expect(await heading(page).textContent()).toBe('Så blev dagen')
  expect(await page.locator('.language-control select').inputValue()).toBe('sv')

  await chooseLanguage(page, 'en')
  await expect.poll(() => heading(page).textContent()).toBe('How your day took shape')
  await chooseUnknown()
  await expect.poll(() => toast.textContent()).toContain('Check the details and try again.')
  await page.getByRole('alert').getByRole('button', { name: 'Close' }).click()
  await expect.poll(() => page.locator('.toast').count()).toBe(0)
  // The failed change was followed by a reload of the snapshot.
  expect(bridge.calls.at(-1)?.args.action).toBe('snapshot')
  expect(problems).toEqual([])
})
