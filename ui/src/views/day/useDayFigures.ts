import { computed } from 'vue'
import { useTexts } from '../../i18n'
import {
  approvableCount,
  clientBreakdown,
  clientLook,
  countedEntries,
  daySums,
  filterCounts,
  groupEntries,
  hasClient,
} from '../../model/blocks'
import { useApp } from '../../state/useApp'

// The day's figures, derived from the snapshot: recomputed only when a new snapshot is
// applied or the language changes.
export function useDayFigures() {
  const app = useApp()
  const { t } = useTexts()
  const entries = computed(() => app.snapshot?.entries ?? [])
  const clients = computed(() => app.snapshot?.clients ?? [])
  const labels = computed(() => ({ internal: t('common.internal'), unknown: t('common.unknown') }))

  const blocks = computed(() => groupEntries(entries.value))
  const counts = computed(() => filterCounts(blocks.value))
  const sums = computed(() => daySums(entries.value))
  const counted = computed(() => countedEntries(entries.value))
  const approvable = computed(() => approvableCount(entries.value, clients.value))
  const breakdown = computed(() => clientBreakdown(entries.value, clients.value, labels.value))
  const importStarted = computed(() => Boolean(app.snapshot?.settings.orvikStartedAt))
  const hasActiveClient = computed(() => clients.value.some((c) => !c.archived))
  const onboarding = computed(() => !app.demo && !importStarted.value && entries.value.length === 0)

  const look = (clientId: string | null) => clientLook(clientId, clients.value, labels.value)

  return {
    entries,
    blocks,
    counts,
    sums,
    counted,
    approvable,
    breakdown,
    importStarted,
    hasActiveClient,
    onboarding,
    look,
    hasClient,
  }
}

export type DayFigures = ReturnType<typeof useDayFigures>
