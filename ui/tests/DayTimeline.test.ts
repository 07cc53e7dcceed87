import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest'
import type { Entry } from '../src/types'
import { entry, installFakeShell, removeShell, snapshot } from './support/fakeShell'

beforeAll(async () => {
  await import('../src/views/day/DayView.vue')
}, 120_000)

// A long day in the timeline: the first frame holds only the first screen's rows, and every
// row of the day must be in the page from the frame after it, in order, with its gap rows and
// reachable by the search.

const frame = () => new Promise((resolve) => requestAnimationFrame(resolve))

// Blocks of 20 minutes every half hour from 04:00 UTC, without a client (so none join), one
// hour and a half of nothing before the block numbered `late`.
function longDay(count: number, late: number): Entry[] {
  return Array.from({ length: count }, (_, i) => {
    const start = Date.parse('2024-05-06T00:00:00Z') + (i * 30 + (i >= late ? 90 : 0)) * 60_000
    return entry({
      id: `e${i}`,
      title: `Document ${i}`,
      start: new Date(start).toISOString().replace('.000', ''),
      end: new Date(start + 20 * 60_000).toISOString().replace('.000', ''),
    })
  })
}

async function mountLongDay(entries: Entry[]) {
  vi.resetModules()
  const { useApp } = await import('../src/state/useApp')
  const { i18n } = await import('../src/i18n')
  const DayView = (await import('../src/views/day/DayView.vue')).default
  const app = useApp()
  app.day = '2024-05-06'
  app.snapshot = snapshot({ settings: { orvikStartedAt: '2024-05-01T08:00:00Z' }, entries })
  return mount(DayView, { global: { plugins: [i18n] }, attachTo: document.body })
}

const rowTitles = (wrapper: Awaited<ReturnType<typeof mountLongDay>>) =>
  wrapper.findAll('.timeline-row .activity-evidence').map((r) => r.text())

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
  vi.setSystemTime(new Date('2024-05-06T22:00:00Z'))
  document.body.innerHTML = ''
  installFakeShell()
})

afterEach(() => {
  vi.useRealTimers()
  removeShell()
  document.body.innerHTML = ''
})

describe('a long day in the timeline', () => {
  test('every row follows the first screen one frame later, in order and with its gap', async () => {
    const entries = longDay(26, 22)
    const wrapper = await mountLongDay(entries)
    const first = rowTitles(wrapper)
    expect(first.length).toBeGreaterThan(0)
    expect(first.length).toBeLessThan(entries.length)
    expect(first).toEqual(entries.slice(0, first.length).map((e) => e.title))

    await frame()
    await frame()
    await flushPromises()
    expect(rowTitles(wrapper)).toEqual(entries.map((e) => e.title))
    const list = wrapper.find('.timeline-list').element
    const gap = [...list.children].findIndex((child) => child.classList.contains('timeline-gap'))
    expect(list.children[gap + 1].querySelector('.activity-evidence')?.textContent).toBe('Document 22')
    expect(list.querySelectorAll('.timeline-gap')).toHaveLength(1)
    wrapper.unmount()
  })

  test.each([
    ['a row beyond the first screen', 'Document 24', ['Document 24']],
    ['rows on both sides of it', 'Document 1', ['Document 1', ...Array.from({ length: 10 }, (_, i) => `Document ${10 + i}`)]],
  ])('the search finds %s', async (_, needle, found) => {
    const wrapper = await mountLongDay(longDay(26, 22))
    await frame()
    await frame()
    await wrapper.find('.activity-search input').setValue(needle)
    expect(rowTitles(wrapper)).toEqual(found)
    wrapper.unmount()
  })
})
