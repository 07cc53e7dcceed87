import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest'
import { nextTick } from 'vue'
import type { AppState } from '../src/state/useApp'
import { type FakeShell, installFakeShell, removeShell, snapshot } from './support/fakeShell'

// Tests import the component afresh for a new shared state; it compiles once here, so a
// loaded machine doesn't spend a test's time limit on it.
beforeAll(async () => {
  await import('../src/views/day/DailyFeedback.vue')
}, 120_000)

// The feedback card keeps what the user changed across polls, and drops it with the day.

async function mountCard() {
  vi.resetModules()
  const { useApp } = await import('../src/state/useApp')
  const { i18n } = await import('../src/i18n')
  const DailyFeedback = (await import('../src/views/day/DailyFeedback.vue')).default
  const app = useApp()
  app.day = '2024-05-06'
  app.snapshot = snapshot({ feedback: { day: '2024-05-06', rating: 2, note: 'Trögt' } })
  const wrapper = mount(DailyFeedback, { global: { plugins: [i18n] } })
  return { app, wrapper }
}

const chosen = (wrapper: Awaited<ReturnType<typeof mountCard>>['wrapper']) => wrapper.findAll('.rating-row .chosen').length
const note = (wrapper: Awaited<ReturnType<typeof mountCard>>['wrapper']) =>
  (wrapper.find('textarea').element as HTMLTextAreaElement).value

let shell: FakeShell

beforeEach(() => {
  shell = installFakeShell()
  shell.answerWith((call) => call.resolve(call.args.action === 'snapshot' ? snapshot() : { ok: true }))
})

afterEach(removeShell)

describe('DailyFeedback', () => {
  test('opens on the stored rating and note with the check mark; a star removes the mark', async () => {
    const { wrapper } = await mountCard()
    expect(chosen(wrapper)).toBe(2)
    expect(note(wrapper)).toBe('Trögt')
    expect(wrapper.find('.success-text').exists()).toBe(true)
    await wrapper.findAll('.rating-row button')[3].trigger('click')
    expect(chosen(wrapper)).toBe(4)
    expect(wrapper.findAll('.rating-row button')[3].attributes('aria-pressed')).toBe('true')
    expect(wrapper.find('.success-text').exists()).toBe(false)
  })

  test('an unsaved rating survives a poll and is dropped by another day', async () => {
    const { app, wrapper } = await mountCard()
    await wrapper.findAll('.rating-row button')[4].trigger('click')
    app.snapshot = snapshot({ feedback: { day: '2024-05-06', rating: 3, note: 'Annat' } })
    await nextTick()
    expect(chosen(wrapper)).toBe(5)
    expect(note(wrapper)).toBe('Trögt')
    app.day = '2024-05-05'
    app.snapshot = snapshot({ feedback: null })
    await nextTick()
    expect(chosen(wrapper)).toBe(0)
    expect(note(wrapper)).toBe('')
  })

  // The new snapshot comes a tick after the change; a demo switch clears the old one first.
  test.each<[string, (app: AppState) => void, string]>([
    ['another day', (app) => (app.day = '2024-05-05'), '2024-05-05'],
    ['the other store', (app) => ((app.demo = true), (app.snapshot = null)), '2024-05-06'],
  ])('moving to %s drops the unsaved rating at once and takes what its snapshot holds', async (_, change, day) => {
    const { app, wrapper } = await mountCard()
    await wrapper.findAll('.rating-row button')[4].trigger('click')
    change(app)
    await nextTick()
    // The old day's feedback, still in the snapshot, is not the selected day's.
    expect([chosen(wrapper), note(wrapper)]).toEqual([0, ''])
    app.snapshot = snapshot({ feedback: { day, rating: 4, note: 'Bra' } })
    await nextTick()
    expect([chosen(wrapper), note(wrapper)]).toEqual([4, 'Bra'])
    expect(wrapper.find('.success-text').exists()).toBe(true)
  })

  test('a star clicked before the new day’s snapshot comes saves no note of the day before', async () => {
    const { app, wrapper } = await mountCard()
    app.day = '2024-05-05'
    await nextTick()
    await wrapper.findAll('.rating-row button')[2].trigger('click')
    app.snapshot = snapshot({ feedback: null })
    await nextTick()
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(shell.requests('feedback').map((c) => c.args.payload)).toEqual([{ day: '2024-05-05', rating: 3, note: '' }])
  })

  test('saves only with a star chosen, the note as typed', async () => {
    const { app, wrapper } = await mountCard()
    app.snapshot = snapshot({ feedback: null })
    await nextTick()
    const save = wrapper.find('form button')
    expect(save.attributes('disabled')).toBeDefined()
    await wrapper.findAll('.rating-row button')[0].trigger('click')
    await wrapper.find('textarea').setValue(' kort ')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(shell.requests('feedback').map((c) => c.args.payload)).toEqual([{ day: '2024-05-06', rating: 1, note: ' kort ' }])
    expect(app.notification?.text).toBe('Din reflektion är sparad lokalt')
  })
})
