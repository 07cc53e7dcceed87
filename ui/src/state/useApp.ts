import { markRaw, reactive } from 'vue'
import type { ChangeAction, PayloadArgs } from '../api'
import { saveExport, sendRequest } from '../bridge'
import { errorText } from '../errors'
import { currentDay } from '../format'
import { currentLocale, setLocale, translate } from '../i18n'
import type { Client, ExportKind, Snapshot, ViewId } from '../types'
import { sameJson } from './sameJson'

const DEMO_KEY = 'morvale-demo'
const SUCCESS_TOAST_MS = 4_000
const ERROR_TOAST_MS = 9_000

export interface Notification {
  text: string
  error: boolean
}

export interface AppState {
  /** The last snapshot applied; replaced whole by every load, never changed in place. */
  snapshot: Snapshot | null
  day: string
  today: string
  demo: boolean
  view: ViewId
  clientEditor: null | 'new' | Client
  busy: number
  loading: boolean
  notification: Notification | null
  notify(text: string, error?: boolean): void
  /** Loads the selected day's snapshot; never throws. A silent load shows no failure. */
  load(silent?: boolean): Promise<void>
  /** Sends one change, reloads and reports; true when the action succeeded. Never throws. */
  mutate<A extends ChangeAction>(action: A, ...args: PayloadArgs<A, [successText?: string]>): Promise<boolean>
  changeDay(day: string): Promise<void>
  setDemo(flag: boolean): Promise<void>
  download(kind: ExportKind, from?: string, to?: string): Promise<void>
}

function storedDemoFlag(): boolean {
  try {
    return window.localStorage.getItem(DEMO_KEY) === 'true'
  } catch {
    return false
  }
}

function storeDemoFlag(flag: boolean): void {
  try {
    window.localStorage.setItem(DEMO_KEY, flag ? 'true' : 'false')
  } catch {
    // A web view without storage still switches for this page's life.
  }
}

function createAppState(): AppState {
  let toastTimer: ReturnType<typeof setTimeout> | undefined
  // The last load started wins: replies of older loads are dropped.
  let loadSequence = 0
  const today = currentDay()

  const state: AppState = reactive({
    snapshot: null,
    day: today,
    today,
    demo: storedDemoFlag(),
    view: 'day',
    clientEditor: null,
    busy: 0,
    loading: true,
    notification: null,

    notify(text: string, error = false) {
      state.notification = { text, error }
      clearTimeout(toastTimer)
      toastTimer = setTimeout(
        () => {
          state.notification = null
          toastTimer = undefined
        },
        error ? ERROR_TOAST_MS : SUCCESS_TOAST_MS,
      )
    },

    async load(silent = false) {
      const now = currentDay()
      if (now !== state.today) {
        // Midnight in Stockholm: follow it only when the user was looking at today.
        if (state.day === state.today) state.day = now
        state.today = now
      }
      const sequence = ++loadSequence
      try {
        const reply = await sendRequest('snapshot', { day: state.day }, state.demo)
        if (sequence !== loadSequence) return
        // A poll that brings the snapshot on show again changes nothing, so the pages derive
        // and render nothing again. The page interface hands over the parsed reply, never its
        // text, so the two values are compared as they are.
        if (state.snapshot === null || !sameJson(reply, state.snapshot)) state.snapshot = markRaw(reply)
        setLocale(reply.settings.locale)
      } catch (error) {
        // A superseded load still reports its failure; only its reply is stale.
        if (!silent) state.notify(errorText(error, currentLocale()), true)
      } finally {
        if (sequence === loadSequence) state.loading = false
      }
    },

    async mutate<A extends ChangeAction>(action: A, ...[payload, successText]: PayloadArgs<A, [successText?: string]>) {
      state.busy++
      try {
        try {
          await sendRequest<ChangeAction>(action, payload ?? {}, state.demo)
        } catch (error) {
          state.notify(errorText(error, currentLocale()), true)
          await state.load(true)
          return false
        }
        // The reply is not read: the reloaded snapshot shows the change.
        await state.load()
        if (successText) state.notify(successText)
        return true
      } finally {
        state.busy--
      }
    },

    async changeDay(day: string) {
      state.day = day
      await state.load()
    },

    async setDemo(flag: boolean) {
      state.snapshot = null
      state.clientEditor = null
      state.demo = flag
      storeDemoFlag(flag)
      state.loading = true
      await state.load()
    },

    async download(kind: ExportKind, from: string = state.day, to: string = state.day) {
      state.busy++
      try {
        if (await saveExport(kind, from, to, state.demo)) state.notify(translate('common.exported'))
      } catch (error) {
        state.notify(errorText(error, currentLocale()), true)
      } finally {
        state.busy--
      }
    },
  })
  return state
}

// One shared state for the whole page, made when the script starts.
const appState = createAppState()

export function useApp(): AppState {
  return appState
}
