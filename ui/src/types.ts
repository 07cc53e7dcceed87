// The reply records the page reads. Instants are RFC 3339 texts in UTC, days "YYYY-MM-DD".

export type EntryStatus = 'pending' | 'approved' | 'ignored'

/** The kinds of work an entry can be, in the order the editor offers them. */
export const ACTIVITIES = ['work', 'documents', 'communication', 'meeting', 'admin'] as const
export type ActivityId = (typeof ACTIVITIES)[number]

/** The connector's states; "unchecked" until the first check, "demo" in the demo store. */
export const CONNECTOR_STATES = ['unchecked', 'offline', 'missing_window', 'missing_afk', 'ready', 'demo', 'stale'] as const
export type ConnectorStatus = (typeof CONNECTOR_STATES)[number]

export interface Entry {
  id: string
  day: string
  start: string
  end: string
  app: string
  title: string
  clientId: string | null
  suggestedClientId: string | null
  matchKind: string
  matchEvidence: string
  description: string
  activity: ActivityId
  billable: boolean
  status: EntryStatus
  edited: boolean
  manual: boolean
  groupBreak: boolean
}

export interface Client {
  id: string
  name: string
  color: string
  aliases: string[]
  archived: boolean
}

export interface Feedback {
  day: string
  rating: number
  note: string
}

export interface ExactRule {
  app: string
  title: string
  clientId: string
}

export interface ImportWindow {
  start: string
  end: string | null
}

export interface Settings {
  locale: string
  timezone: string
  importEnabled: boolean
  importWindows: ImportWindow[]
  bucketId: string | null
  excludedApps: string[]
  excludedTerms: string[]
  retentionDays: number
  orvikStartedAt: string | null
  lastSyncAt: string | null
  exactRules: ExactRule[]
}

export interface Bucket {
  id: string
  hostname: string
  type: string
}

export interface ConnectorState {
  state: ConnectorStatus
  buckets: Bucket[]
  selectedBucket: string | null
  lastImportCount: number
  missingTitles: boolean
}

export interface DayMetrics {
  day: string
  trackedSeconds: number
  suggestedSeconds: number
  approvedSeconds: number
  reviewedSuggestionSeconds: number
  correctSuggestionSeconds: number
  manualSeconds: number
  unknownSeconds: number
  reviewSeconds: number
  corrections: number
  entryCount: number
  rating: number | null
}

export interface Snapshot {
  clients: Client[]
  entries: Entry[]
  settings: Settings
  connector: ConnectorState
  metrics: DayMetrics[]
  feedback: Feedback | null
  demo: boolean
  dataDirectory: string
}

export type ExportKind = 'csv' | 'report' | 'backup'

/** What an export action answers: a proposed file name and the whole file. */
export interface ExportFile {
  filename: string
  content: string
}

export type ViewId = 'day' | 'insights' | 'clients' | 'settings'
