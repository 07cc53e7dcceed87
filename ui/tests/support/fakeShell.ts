import type { Client, ConnectorState, Entry, Settings, Snapshot } from '../../src/types'

// A stand-in for the desktop shell's page interface. Each call waits for the test to
// answer it, so tests control the order in which replies arrive.

export interface Call {
  command: 'request' | 'save_export'
  args: Record<string, unknown>
  resolve(value: unknown): void
  reject(error: unknown): void
}

export interface FakeShell {
  calls: Call[]
  /** Answers every call from now on (and the ones waiting) with this handler. */
  answerWith(handler: (call: Call) => void): void
  requests(action?: string): Call[]
}

export function installFakeShell(): FakeShell {
  const calls: Call[] = []
  let handler: ((call: Call) => void) | undefined
  window.__MORVALE__ = {
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        const call: Call = { command, args: args as Record<string, unknown>, resolve, reject }
        calls.push(call)
        handler?.(call)
      })
    },
  }
  return {
    calls,
    answerWith(next) {
      handler = next
    },
    requests(action) {
      return calls.filter((c) => c.command === 'request' && (action === undefined || c.args.action === action))
    },
  }
}

export function removeShell(): void {
  delete window.__MORVALE__
}

export function entry(fields: Partial<Entry> = {}): Entry {
  return {
    id: 'aw:1',
    day: '2024-05-06',
    start: '2024-05-06T08:00:00Z',
    end: '2024-05-06T08:30:00Z',
    app: 'Editor',
    title: 'Budget',
    clientId: null,
    suggestedClientId: null,
    matchKind: 'unknown',
    matchEvidence: '',
    description: '',
    activity: 'work',
    billable: true,
    status: 'pending',
    edited: false,
    manual: false,
    groupBreak: false,
    ...fields,
  }
}

export function client(fields: Partial<Client> = {}): Client {
  return { id: 'c1', name: 'Studio North', color: '#3d6f5c', aliases: [], archived: false, ...fields }
}

/** Any snapshot field may be given; settings and connector merge over their defaults. */
export type SnapshotFields = Partial<Omit<Snapshot, 'settings' | 'connector'>> & {
  settings?: Partial<Settings>
  connector?: Partial<ConnectorState>
  /** Shorthand for settings.locale. */
  locale?: string
}

export function snapshot(fields: SnapshotFields = {}): Snapshot {
  const { settings, connector, locale, ...rest } = fields
  return {
    clients: [],
    entries: [],
    metrics: [],
    feedback: null,
    demo: false,
    dataDirectory: '/tmp/morvale',
    ...rest,
    settings: {
      locale: locale ?? 'sv',
      timezone: 'Europe/Stockholm',
      importEnabled: false,
      importWindows: [],
      bucketId: null,
      excludedApps: [],
      excludedTerms: [],
      retentionDays: 14,
      orvikStartedAt: null,
      lastSyncAt: null,
      exactRules: [],
      ...settings,
    },
    connector: {
      state: 'unchecked',
      buckets: [],
      selectedBucket: null,
      lastImportCount: 0,
      missingTitles: false,
      ...connector,
    },
  }
}

export const storageError = JSON.stringify({
  error_code: 'storage',
  message_en: 'The data could not be saved.',
  message_sv: 'Datan kunde inte sparas.',
})
