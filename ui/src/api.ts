import type {
  ActivityId,
  Client,
  ConnectorState,
  Entry,
  EntryStatus,
  ExportFile,
  Snapshot,
} from './types'

// Every action of the store, with what it reads from its payload and what it answers.
// The pages never read a change's reply (they reload the snapshot), but the types still
// say what comes back, so a new caller cannot guess wrong.

export interface Ok {
  ok: true
}

export interface Updated {
  updated: number
}

/** What the entry editor sends for one block or one manual period. */
export interface EntryForm {
  clientId: string | null
  description: string
  activity: ActivityId
  billable: boolean
  remember: boolean
  start: string
  end: string
  status: EntryStatus
}

export interface Actions {
  snapshot: { payload: { day?: string }; reply: Snapshot }
  feedback: { payload: { day: string; rating: number; note: string }; reply: Ok }
  review_time: { payload: { day: string; seconds: number }; reply: Ok }
  save_settings: {
    payload: { locale?: string; excludedApps?: string[]; excludedTerms?: string[]; retentionDays?: number }
    reply: Ok
  }
  set_import: { payload: { enabled: boolean; bucketId?: string | null }; reply: Ok }
  check_connection: { payload: Record<string, never>; reply: ConnectorState }
  sync: { payload: Record<string, never>; reply: ConnectorState }
  launch_activitywatch: { payload: Record<string, never>; reply: Ok }
  reset_demo: { payload: Record<string, never>; reply: Ok }
  export_csv: { payload: { from: string; to: string }; reply: ExportFile }
  export_report: { payload: Record<string, never>; reply: ExportFile }
  export_backup: { payload: Record<string, never>; reply: ExportFile }
  review_entries: { payload: EntryForm & { ids: string[] }; reply: Updated }
  approve_known: { payload: { day: string }; reply: Updated }
  split_entries: { payload: { ids: string[]; at: string }; reply: Ok }
  add_manual: { payload: EntryForm & { day: string }; reply: Entry }
  save_client: { payload: { id?: string; name: string; color: string; aliases: string[] }; reply: Client }
  archive_client: { payload: { id: string; archived: boolean }; reply: Ok }
}

export type ActionName = keyof Actions
export type Payload<A extends ActionName> = Actions[A]['payload']
export type Reply<A extends ActionName> = Actions[A]['reply']

/** The actions a page sends through `mutate`: everything that changes the store. */
export type ChangeAction = Exclude<ActionName, 'snapshot' | 'review_time' | 'export_csv' | 'export_report' | 'export_backup'>

/** The payload may be left out exactly when the action needs no key. */
export type PayloadArgs<A extends ActionName, Rest extends unknown[] = []> =
  Record<string, never> extends Payload<A> ? [payload?: Payload<A>, ...Rest] : [payload: Payload<A>, ...Rest]
