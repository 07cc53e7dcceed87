import { onBeforeUnmount, ref, watch } from 'vue'
import { sendRequest } from '../../bridge'

// Review mode's clock: it counts the seconds the user spends reviewing with the window in
// front and reports them with "review_time", straight to the store (no busy count, no
// reload, no toast). During review every amount is taken off the unsent seconds before it is
// sent and put back if the send fails, so no second is lost or sent twice.

export const TICK_MS = 1_000
/** A late tick (the machine slept) counts no more than this. */
export const MAX_TICK_SECONDS = 2
/** Unsent seconds are reported once they reach this. */
export const REPORT_AT_SECONDS = 5
/** No report carries more than this. */
export const MAX_REPORT_SECONDS = 60

export interface ReviewTimerSeams {
  /** A monotonic clock in milliseconds. */
  now(): number
  /** Whether the page is visible and the window has the keyboard focus. */
  active(): boolean
  send(day: string, seconds: number, demo: boolean): Promise<unknown>
}

const windowSeams: ReviewTimerSeams = {
  now: () => performance.now(),
  active: () => document.visibilityState === 'visible' && document.hasFocus(),
  send: (day, seconds, demo) => sendRequest('review_time', { day, seconds }, demo),
}

/** `day` and `demo` read the selected day and store; a change of either ends review mode. */
export function useReviewTimer(day: () => string, demo: () => boolean, seams: ReviewTimerSeams = windowSeams) {
  const reviewing = ref(false)
  /** Seconds measured since the page was made or the day last changed. */
  const counter = ref(0)
  let unsent = 0
  let lastTick = seams.now()
  let reviewDay = day()
  let reviewDemo = demo()

  function report(): void {
    if (unsent <= 0) return
    const amount = Math.min(MAX_REPORT_SECONDS, unsent)
    unsent -= amount
    seams.send(reviewDay, amount, reviewDemo).catch(() => {
      unsent += amount
    })
  }

  // When review of this day and store is over, one last report of at most a minute goes out;
  // the rest, and a failure of that send, are dropped, so nothing is left over to go to
  // another day.
  function flush(): void {
    const amount = Math.min(MAX_REPORT_SECONDS, unsent)
    unsent = 0
    if (amount > 0) seams.send(reviewDay, amount, reviewDemo).catch(() => {})
  }

  function tick(): void {
    const now = seams.now()
    const elapsed = Math.min(MAX_TICK_SECONDS, Math.max(0, (now - lastTick) / 1000))
    lastTick = now
    if (reviewing.value && seams.active()) {
      counter.value += elapsed
      unsent += elapsed
    }
    if (unsent >= REPORT_AT_SECONDS) report()
  }

  function start(): void {
    reviewing.value = true
    lastTick = seams.now()
    reviewDay = day()
    reviewDemo = demo()
  }

  function finish(): void {
    reviewing.value = false
    report()
  }

  const timer = setInterval(tick, TICK_MS)

  watch([day, demo], () => {
    reviewing.value = false
    flush()
    counter.value = 0
  })

  onBeforeUnmount(() => {
    clearInterval(timer)
    reviewing.value = false
    flush()
  })

  return { reviewing, counter, start, finish }
}
