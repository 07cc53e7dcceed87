import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { defineComponent, nextTick, ref } from 'vue'
import { useReviewTimer } from '../src/views/day/useReviewTimer'

interface Sent {
  day: string
  seconds: number
  demo: boolean
}

// The timer with its clock, focus and store in the test's hands.
function harness() {
  const state = { clock: 0, active: true, failing: false }
  const sent: Sent[] = []
  const day = ref('2024-05-06')
  const demo = ref(false)
  let timer!: ReturnType<typeof useReviewTimer>
  const host = defineComponent({
    setup() {
      timer = useReviewTimer(
        () => day.value,
        () => demo.value,
        {
          now: () => state.clock,
          active: () => state.active,
          send: (d, seconds, isDemo) => {
            if (state.failing) return Promise.reject(new Error('storage'))
            sent.push({ day: d, seconds, demo: isDemo })
            return Promise.resolve({ ok: true })
          },
        },
      )
      return () => null
    },
  })
  const wrapper = mount(host)
  /** Lets `ms` of wall time pass in ticks of a second; `late` makes the clock jump further. */
  const pass = async (ms: number, jump = 1_000) => {
    for (let t = 0; t < ms; t += 1_000) {
      state.clock += jump
      vi.advanceTimersByTime(1_000)
      await flushPromises()
    }
  }
  const total = () => sent.reduce((sum, s) => sum + s.seconds, 0)
  return { state, sent, day, demo, timer: () => timer, wrapper, pass, total }
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] })
})

afterEach(() => {
  vi.useRealTimers()
})

describe('review mode timer', () => {
  test('counts nothing outside review mode, or while the window is hidden or unfocused', async () => {
    const h = harness()
    await h.pass(10_000)
    h.timer().start()
    h.state.active = false
    await h.pass(10_000)
    expect(h.timer().counter.value).toBe(0)
    expect(h.sent).toEqual([])
    h.state.active = true
    await h.pass(3_000)
    expect(h.timer().counter.value).toBe(3)
  })

  test('a late tick counts at most two seconds', async () => {
    const h = harness()
    h.timer().start()
    await h.pass(2_000, 30_000)
    expect(h.timer().counter.value).toBe(4)
  })

  test('4.9 unsent seconds wait; at 5 one report goes to the day and store review began in', async () => {
    const h = harness()
    h.demo.value = true
    await nextTick()
    h.timer().start()
    await h.pass(4_000, 1_225)
    expect(h.timer().counter.value).toBeCloseTo(4.9)
    expect(h.sent).toEqual([])
    await h.pass(1_000, 100)
    expect(h.sent).toEqual([{ day: '2024-05-06', seconds: 5, demo: true }])
  })

  test('a failed report is sent again later with the time measured meanwhile, never twice', async () => {
    const h = harness()
    h.timer().start()
    h.state.failing = true
    await h.pass(30_000)
    expect(h.sent).toEqual([])
    h.state.failing = false
    await h.pass(1_000)
    expect(h.sent).toEqual([{ day: '2024-05-06', seconds: 31, demo: false }])
    await h.pass(9_000)
    h.timer().finish()
    await flushPromises()
    expect(h.total()).toBe(40)
    expect(h.timer().counter.value).toBe(40)
  })

  test('every report carries at most 60 seconds', async () => {
    const h = harness()
    h.timer().start()
    h.state.failing = true
    await h.pass(100_000)
    h.state.failing = false
    await h.pass(1_000)
    expect(h.sent.map((s) => s.seconds)).toEqual([60])
    await h.pass(1_000)
    expect(h.sent.map((s) => s.seconds)).toEqual([60, 42])
  })

  test('finishing sends what is unsent; review on the same day goes on from the counter', async () => {
    const h = harness()
    h.timer().start()
    await h.pass(3_000)
    h.timer().finish()
    await flushPromises()
    expect(h.sent).toEqual([{ day: '2024-05-06', seconds: 3, demo: false }])
    await h.pass(5_000)
    h.timer().start()
    await h.pass(2_000)
    expect(h.timer().counter.value).toBe(5)
  })

  test('a change of day ends review, sends the old day one minute at most and resets the counter', async () => {
    const h = harness()
    h.timer().start()
    h.state.failing = true
    await h.pass(70_000)
    h.state.failing = false
    h.day.value = '2024-05-07'
    await nextTick()
    await flushPromises()
    expect(h.timer().reviewing.value).toBe(false)
    expect(h.timer().counter.value).toBe(0)
    // The ten seconds above the minute are dropped, not sent to the old day or the new one.
    expect(h.sent).toEqual([{ day: '2024-05-06', seconds: 60, demo: false }])
    await h.pass(10_000)
    expect(h.sent).toHaveLength(1)
  })

  test('the page going away stops the timer and sends what is unsent', async () => {
    const h = harness()
    h.timer().start()
    await h.pass(4_000)
    h.wrapper.unmount()
    await flushPromises()
    expect(h.sent).toEqual([{ day: '2024-05-06', seconds: 4, demo: false }])
    await h.pass(10_000)
    expect(h.sent).toHaveLength(1)
  })
})
