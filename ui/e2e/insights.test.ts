import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { afterEach, beforeEach, expect, test } from 'vitest'
import { type Bridge, startBridge } from './support/bridge'
import { type OpenPage, openPage, usePageHarness } from './support/browser'
import { WEEKDAY, WEEKDAY_NOON } from './support/session'

// The insights page over the demo store, whose seed spreads approved and pending time over
// the last weekdays: what the page shows must be what the metrics report of that store says.
// Page and core start at the same instant, so "today" and its week are the test's own.

interface ReportDay {
  day: string
  trackedSeconds: number
  suggestedSeconds: number
  approvedSeconds: number
  reviewedSuggestionSeconds: number
  correctSuggestionSeconds: number
  manualSeconds: number
  reviewSeconds: number
}

const web = usePageHarness()
let dataDir: string
let bridge: Bridge
let opened: OpenPage

const reportPath = () => join(dataDir, 'report.json')

beforeEach(async () => {
  dataDir = mkdtempSync(join(tmpdir(), 'morvale-e2e-'))
  bridge = startBridge(dataDir, { now: WEEKDAY_NOON })
  opened = await openPage(web.browser, `${web.server.origin}/index.html`, { bridge, savePath: reportPath(), now: WEEKDAY_NOON })
})

afterEach(async () => {
  await opened?.context.close()
  expect(await bridge.close()).toBe(0)
  rmSync(dataDir, { recursive: true, force: true })
})

function shiftDay(day: string, n: number): string {
  const date = new Date(`${day}T12:00:00Z`)
  date.setUTCDate(date.getUTCDate() + n)
  return date.toISOString().slice(0, 10)
}

const percent = (part: number, whole: number) => (whole > 0 ? `${Math.round((part / whole) * 100)}%` : '—')

async function openInsightsInDemo(page: Page) {
  await page.locator('main h1').waitFor()
  await page.locator('.demo-link').click()
  await page.locator('.demo-banner').waitFor()
  await page.locator('.nav-item[data-view="insights"]').click()
  await page.locator('.insight-stats').waitFor()
}

async function exportReport(page: Page): Promise<ReportDay[]> {
  await page.getByRole('button', { name: 'Exportera orvikrapport' }).click()
  await expect.poll(() => page.locator('.toast').textContent()).toContain('Exporten är klar')
  return (JSON.parse(readFileSync(reportPath(), 'utf8')) as { days: ReportDay[] }).days
}

test('the figures, bars and rows equal those of the metrics report the same store exports', async () => {
  const { page, problems } = opened
  const today = WEEKDAY
  // Review time on two seeded days of the week; the others have none and stay out of the mean.
  const seeded = (await bridge.call('request', { action: 'snapshot', payload: {}, demo: true })) as {
    ok: { metrics: ReportDay[] }
  }
  const [older, newer] = seeded.ok.metrics.map((d) => d.day).filter((day) => day >= shiftDay(today, -6))
  // The store takes at most a minute of review time a report, as the day page sends it.
  for (const [day, minutes] of [
    [older, 2],
    [newer, 5],
  ] as const) {
    for (let i = 0; i < minutes; i++) {
      const reply = await bridge.call('request', { action: 'review_time', payload: { day, seconds: 60 }, demo: true })
      expect(reply).toEqual({ ok: { ok: true } })
    }
  }
  await openInsightsInDemo(page)

  const days = await exportReport(page)
  const first = shiftDay(today, -6)
  const week = days.filter((d) => d.day >= first && d.day <= today)
  expect(week.length).toBeGreaterThan(0)
  const sum = (field: keyof ReportDay) => week.reduce((total, d) => total + Number(d[field]), 0)
  const reviewed = week.filter((d) => d.reviewSeconds > 0)
  const meanReview = reviewed.reduce((total, d) => total + d.reviewSeconds, 0) / reviewed.length
  expect(reviewed.length).toBe(2)

  const values = await page.locator('.insight-stats .stat-card strong').allTextContents()
  expect(values).toEqual([
    percent(sum('suggestedSeconds'), sum('trackedSeconds')),
    percent(sum('correctSuggestionSeconds'), sum('reviewedSuggestionSeconds')),
    `${Math.floor(meanReview / 60)} min`,
  ])
  // The seed approves suggested time on its earlier days, so neither ratio is empty.
  expect(values.slice(0, 2)).not.toContain('—')

  // Bars: the seven days up to today, heights in percent of the largest recorded day.
  const recorded = (day: string) => {
    const record = week.find((d) => d.day === day)
    return record ? record.trackedSeconds + record.manualSeconds : 0
  }
  const weekDays = Array.from({ length: 7 }, (_, i) => shiftDay(today, i - 6))
  const scale = Math.max(3600, ...weekDays.map(recorded))
  const heights = await page
    .locator('.chart-day .bar-total')
    .evaluateAll((bars) => bars.map((bar) => Number.parseFloat((bar as HTMLElement).style.height)))
  expect(heights.map((h) => h.toFixed(3))).toEqual(weekDays.map((day) => ((recorded(day) / scale) * 100).toFixed(3)))
  expect(await page.locator('.chart-day').nth(6).getAttribute('class')).toContain('today')
  expect(await page.locator('.chart-day.today').count()).toBe(1)

  // Rows: newest first, one per day that has data.
  const matching = await page.locator('.daily-table tbody tr td:nth-child(3)').allTextContents()
  expect(matching).toEqual(week.toReversed().map((d) => percent(d.suggestedSeconds, d.trackedSeconds)))
  const review = await page.locator('.daily-table tbody tr td:nth-child(5)').allTextContents()
  expect(review).toEqual(week.toReversed().map((d) => (d.reviewSeconds > 0 ? `${Math.floor(d.reviewSeconds / 60)} min` : '—')))
  // The aside carries the day's feedback card beside the report.
  expect(await page.locator('.insights-aside .feedback-card').count()).toBe(1)
  expect(problems).toEqual([])
})

test('a bar opens its day on the day page, the week staying on today', async () => {
  const { page, problems } = opened
  await openInsightsInDemo(page)
  const today = WEEKDAY
  const target = shiftDay(today, -3)
  await page.locator('.chart-day').nth(3).click()
  await expect.poll(() => page.locator('.nav-item.active').getAttribute('data-view')).toBe('day')
  const snapshots = bridge.calls.filter((c) => c.command === 'request' && c.args.action === 'snapshot')
  expect(snapshots.at(-1)?.args).toEqual({ action: 'snapshot', payload: { day: target }, demo: true })

  // Back on the insights page, the bars still end on today, not on the selected day.
  await page.locator('.nav-item[data-view="insights"]').click()
  await page.locator('.chart-day.today').waitFor()
  expect(await page.locator('.chart-day').nth(6).getAttribute('class')).toContain('today')
  expect(problems).toEqual([])
})

test('a new store shows dashes, an hour of scale and the empty table', async () => {
  const { page, problems } = opened
  await page.locator('main h1').waitFor()
  await page.locator('.nav-item[data-view="insights"]').click()
  await page.locator('.insight-stats').waitFor()
  expect(await page.locator('.insight-stats .stat-card strong').allTextContents()).toEqual(['—', '—', '—'])
  expect(await page.locator('.chart-grid span').allTextContents()).toEqual(['1 h', '0,5 h', '0 h'])
  expect(await page.locator('.table-empty').textContent()).toBe(
    'Använd orvikappen under några arbetsdagar så börjar mönstren synas.',
  )
  expect(problems).toEqual([])
})

// The guides stand for the scale, half of it and nothing, so each line must lie where a bar of
// that value ends, whatever the window size and however long the language's labels; and each
// label must stay readable beside its line, left of the bars and clear of the legend above.
test.each([
  [1360, 900, 'sv'],
  [1360, 900, 'en'],
  [920, 660, 'sv'],
  [920, 660, 'en'],
])('at %i x %i in %s each guide line lies at its value on the bars', async (width, height, language) => {
  const { page, problems } = opened
  await page.setViewportSize({ width, height })
  await openInsightsInDemo(page)
  if (language !== 'sv') {
    await page.locator('.language-control select').selectOption(language)
    await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe(language)
  }
  const chart = await page.evaluate(() => {
    const bars = Array.from(document.querySelectorAll<HTMLElement>('.chart-day .bar-total'))
    const tallest = bars.reduce((a, b) => (b.getBoundingClientRect().height > a.getBoundingClientRect().height ? b : a))
    const full = tallest.getBoundingClientRect()
    const guides = Array.from(document.querySelectorAll<HTMLElement>('.chart-grid > *'), (guide) => {
      const style = getComputedStyle(guide)
      const box = guide.getBoundingClientRect()
      const below = Number.parseFloat(style.borderBottomWidth)
      const text = document.createRange()
      text.selectNodeContents(guide)
      const label = text.getBoundingClientRect()
      return {
        text: guide.textContent?.trim() ?? '',
        // The middle of the line's pixel row, drawn as the guide's bottom or top border.
        line: below > 0 ? box.bottom - below / 2 : box.top + Number.parseFloat(style.borderTopWidth) / 2,
        label: { top: label.top, bottom: label.bottom, right: label.right },
      }
    })
    return {
      fullHeight: tallest.style.height,
      top: full.top,
      base: full.bottom,
      guides,
      barsLeft: document.querySelector('.chart-bars')!.getBoundingClientRect().left,
      legendBottom: Math.max(
        ...Array.from(document.querySelectorAll('.chart-legend > *'), (key) => key.getBoundingClientRect().bottom),
      ),
      panelBottom: document.querySelector('.chart-panel')!.getBoundingClientRect().bottom,
    }
  })
  // The tallest day sets the scale, so its bar is the full-scale one.
  expect(chart.fullHeight).toBe('100%')
  expect(chart.guides.map((g) => g.text).at(-1)).toBe('0 h')
  const values = [chart.top, (chart.top + chart.base) / 2, chart.base]
  expect(chart.guides).toHaveLength(values.length)
  chart.guides.forEach((guide, i) => {
    const offset = guide.line - values[i]
    expect.soft(Math.abs(offset), `the "${guide.text}" line lies ${offset.toFixed(1)} px from its value`).toBeLessThanOrEqual(1)
    expect(guide.label.right, `"${guide.text}" reaches into the bars`).toBeLessThanOrEqual(chart.barsLeft)
    expect(guide.label.top, `"${guide.text}" runs into the legend`).toBeGreaterThanOrEqual(chart.legendBottom)
    expect(guide.label.bottom).toBeLessThanOrEqual(chart.panelBottom)
    // Beside its line: the line runs along the label's edge or through it, not a row away.
    expect(guide.line).toBeGreaterThanOrEqual(guide.label.top - 2)
    expect(guide.line).toBeLessThanOrEqual(guide.label.bottom + 2)
  })
  expect(problems).toEqual([])
})
