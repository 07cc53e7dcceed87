import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, expect, test } from 'vitest'
import { i18n, setLocale } from '../src/i18n'
import { useApp } from '../src/state/useApp'
import type { DayMetrics } from '../src/types'
import InsightsView from '../src/views/insights/InsightsView.vue'
import { type FakeShell, installFakeShell, removeShell, snapshot } from './support/fakeShell'

const TODAY = '2024-03-02'

function metrics(day: string, trackedSeconds: number): DayMetrics {
  return {
    day,
    trackedSeconds,
    suggestedSeconds: 0,
    approvedSeconds: 0,
    reviewedSuggestionSeconds: 0,
    correctSuggestionSeconds: 0,
    manualSeconds: 0,
    unknownSeconds: 0,
    reviewSeconds: 0,
    corrections: 0,
    entryCount: 1,
    rating: null,
  }
}

let shell: FakeShell
let mounted: { unmount(): void } | undefined

beforeEach(() => {
  shell = installFakeShell()
  shell.answerWith((call) => call.resolve(snapshot({ locale: 'en' })))
  setLocale('en')
})

afterEach(() => {
  mounted?.unmount()
  removeShell()
  setLocale('sv')
})

async function mountInsights(selectedDay: string) {
  const app = useApp()
  const current = snapshot({ locale: 'en', metrics: [metrics('2024-02-28', 5400), metrics(TODAY, 90)] })
  Object.assign(app, { snapshot: current, today: TODAY, day: selectedDay, view: 'insights', busy: 0 })
  const wrapper = mount(InsightsView, { global: { plugins: [i18n] } })
  mounted = wrapper
  return { app, wrapper }
}

test('the chart and its bars are labelled with each day and its recorded time', async () => {
  const { wrapper } = await mountInsights('2024-02-20')
  expect(wrapper.find('.chart-area').attributes('aria-label')).toBe(
    'Sunday: 0 min. Monday: 0 min. Tuesday: 0 min. Wednesday: 1 h 30 min. Thursday: 0 min. Friday: 0 min. Saturday: 1 min',
  )
  const bars = wrapper.findAll('.chart-day')
  expect(bars.map((bar) => bar.attributes('aria-label'))).toContain('Wednesday 28, 1 h 30 min')
  // Today's bar stands out although another day is selected.
  expect(bars.map((bar) => bar.classes('today'))).toEqual([false, false, false, false, false, false, true])
  expect(wrapper.find('.chart-panel .panel-heading').text()).toContain('25 Feb - 2 Mar')
})

test('a row opens its day on the day page', async () => {
  const { app, wrapper } = await mountInsights(TODAY)
  const open = wrapper.findAll('.daily-table button')
  expect(open.map((button) => button.attributes('aria-label'))).toEqual(['2 March 2024', '28 February 2024'])
  await open[1].trigger('click')
  await flushPromises()
  expect(shell.requests('snapshot').at(-1)?.args.payload).toEqual({ day: '2024-02-28' })
  expect(app.day).toBe('2024-02-28')
  expect(app.view).toBe('day')
})
