import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest'
import type { Block } from '../src/model/blocks'
import type { Entry, Snapshot } from '../src/types'
import { type Call, client, entry, type FakeShell, installFakeShell, removeShell, snapshot } from './support/fakeShell'

// Tests import the component afresh for a new shared state; it compiles once here, so a
// loaded machine doesn't spend a test's time limit on it.
beforeAll(async () => {
  await import('../src/views/day/EntryEditor.vue')
}, 120_000)

// The entry editor against a fake shell: what it sends for each control, and what it offers.

let shell: FakeShell
let answer: (call: Call) => void

async function mountEditor(group: Entry[] | undefined, fields: Partial<Snapshot> = {}) {
  vi.resetModules()
  const { useApp } = await import('../src/state/useApp')
  const { i18n } = await import('../src/i18n')
  const { groupEntries } = await import('../src/model/blocks')
  const EntryEditor = (await import('../src/views/day/EntryEditor.vue')).default
  const app = useApp()
  app.snapshot = snapshot({ clients: [client({ id: 'c1' }), client({ id: 'old', name: 'Old Co', archived: true })], ...fields })
  app.day = '2024-12-14'
  const block: Block | undefined = group ? groupEntries(group)[0] : undefined
  const wrapper = mount(EntryEditor, { props: { group: block }, global: { plugins: [i18n] }, attachTo: document.body })
  return { app, wrapper }
}

const payloads = (action: string) => shell.requests(action).map((c) => c.args.payload as Record<string, unknown>)
const button = (wrapper: Awaited<ReturnType<typeof mountEditor>>['wrapper'], text: string) =>
  wrapper.findAll('button').find((b) => b.text() === text)!

// 09:00 to 10:31 in Stockholm in winter: two entries, one minute apart.
const pair = [
  entry({ id: 'a', start: '2024-12-14T08:00:00Z', end: '2024-12-14T08:45:00Z', clientId: 'c1', title: 'Budget' }),
  entry({ id: 'b', start: '2024-12-14T08:46:00Z', end: '2024-12-14T09:31:00Z', clientId: 'c1', title: 'Budget' }),
]

beforeEach(() => {
  document.body.innerHTML = ''
  shell = installFakeShell()
  answer = (call) => call.resolve(call.args.action === 'snapshot' ? snapshot() : { ok: true })
  shell.answerWith((call) => answer(call))
})

afterEach(() => {
  vi.useRealTimers()
  removeShell()
  document.body.innerHTML = ''
})

describe('EntryEditor in block mode', () => {
  test('approves with the whole form, in order, and closes', async () => {
    const { wrapper } = await mountEditor(pair)
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(payloads('review_entries')).toEqual([
      {
        clientId: 'c1',
        description: '',
        activity: 'work',
        billable: true,
        remember: false,
        start: '12:00',
        end: '12:30',
        status: 'approved',
        ids: ['a', 'b'],
      },
    ])
    expect(Object.keys(payloads('review_entries')[0])).toEqual([
      'clientId', 'description', 'activity', 'billable', 'remember', 'start', 'end', 'status', 'ids',
    ])
    expect(wrapper.emitted('close')).toHaveLength(1)
  })

  test('internal time disables the billable box and sends false; remember once ticked is still sent', async () => {
    const { wrapper } = await mountEditor(pair)
    await wrapper.find('.remember-row input').setValue(true)
    await wrapper.find('select').setValue('internal')
    expect(wrapper.find('.remember-row').exists()).toBe(false)
    expect((wrapper.find('.checkbox-row input').element as HTMLInputElement).disabled).toBe(true)
    await button(wrapper, 'Spara utkast').trigger('click')
    await flushPromises()
    expect(payloads('review_entries')[0]).toMatchObject({ clientId: 'internal', billable: false, remember: true, status: 'pending' })
  })

  test('without a client it opens on the empty choice; approve waits, draft and exclude do not', async () => {
    const { wrapper } = await mountEditor([entry({ id: 'x', clientId: null })])
    expect((wrapper.find('select').element as HTMLSelectElement).value).toBe('')
    expect(button(wrapper, 'Spara & godkänn').attributes('disabled')).toBeDefined()
    await wrapper.find('form').trigger('submit')
    await button(wrapper, 'Undanta tiden').trigger('click')
    await flushPromises()
    expect(payloads('review_entries')).toEqual([expect.objectContaining({ clientId: null, status: 'ignored' })])
  })

  test('offers an archived client only when it is the block’s own', async () => {
    const options = async (clientId: string) =>
      (await mountEditor([entry({ clientId })])).wrapper.findAll('select')[0].findAll('option').map((o) => o.text())
    expect(await options('c1')).toEqual(['Välj kund eller projekt', 'Intern tid', 'Studio North'])
    expect(await options('old')).toEqual(['Välj kund eller projekt', 'Intern tid', 'Studio North', 'Old Co'])
  })

  test('proposes the midpoint without its seconds, and Enter in the split field splits once', async () => {
    const { wrapper } = await mountEditor(pair)
    const field = wrapper.find('.split-section input')
    expect((field.element as HTMLInputElement).value).toBe('09:45')
    // A second Enter while the first split is under way must not split the halves again.
    void field.trigger('keydown', { key: 'Enter' })
    await field.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(payloads('split_entries')).toEqual([{ ids: ['a', 'b'], at: '09:45' }])
    expect(payloads('review_entries')).toEqual([])
    expect(wrapper.emitted('close')).toHaveLength(1)
  })

  test('a block of one entry has no evidence toggle and no group note', async () => {
    const { wrapper } = await mountEditor([pair[0]])
    expect(wrapper.find('.evidence-box .text-button').exists()).toBe(false)
    expect(wrapper.find('.small-note').exists()).toBe(false)
    const two = (await mountEditor(pair)).wrapper
    await two.find('.evidence-box .text-button').trigger('click')
    expect(two.findAll('.evidence-list li').map((li) => li.text())).toEqual([
      '09:00 - 09:45 Editor / Budget',
      '09:46 - 10:31 Editor / Budget',
    ])
  })

  test('an excluded block can only be restored as a draft', async () => {
    const { wrapper } = await mountEditor([entry({ clientId: 'c1', status: 'ignored' })])
    expect(wrapper.find('.split-section').exists()).toBe(false)
    expect(wrapper.findAll('button').map((b) => b.text())).not.toContain('Spara & godkänn')
    await wrapper.find('form').trigger('submit')
    await button(wrapper, 'Återställ som utkast').trigger('click')
    await flushPromises()
    expect(payloads('review_entries').map((p) => p.status)).toEqual(['pending'])
  })

  test('a refused save keeps the dialog open with the store’s message and the input', async () => {
    const { app, wrapper } = await mountEditor(pair)
    answer = (call) =>
      call.args.action === 'snapshot'
        ? call.resolve(snapshot())
        : call.reject(JSON.stringify({ error_code: 'invalid_input', message_sv: 'Kontrollera uppgifterna och försök igen.', message_en: 'x' }))
    await wrapper.find('textarea').setValue('Budgetmöte')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(wrapper.find('.modal-error').text()).toBe('Kontrollera uppgifterna och försök igen.')
    expect(app.notification).toBeNull()
    expect((wrapper.find('textarea').element as HTMLTextAreaElement).value).toBe('Budgetmöte')
    expect(wrapper.emitted('close')).toBeUndefined()
    await wrapper.find('.modal-header .icon-button').trigger('click')
    expect(wrapper.emitted('close')).toHaveLength(1)
  })
})

describe('EntryEditor in manual mode', () => {
  test('starts at 12:00 to 12:30 for a meeting on the selected day, and saves as pending', async () => {
    const { wrapper } = await mountEditor(undefined)
    expect(wrapper.find('.modal-header .eyebrow').text()).toBe('14 december')
    const [start, end] = wrapper.findAll('input[type="time"]')
    expect([(start.element as HTMLInputElement).value, (end.element as HTMLInputElement).value]).toEqual(['12:00', '12:30'])
    expect(button(wrapper, 'Spara').attributes('disabled')).toBeUndefined()
    await end.setValue('13:15')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(payloads('add_manual')).toEqual([
      {
        clientId: null,
        description: '',
        activity: 'meeting',
        billable: true,
        remember: false,
        start: '12:00',
        end: '13:15',
        status: 'pending',
        day: '2024-12-14',
      },
    ])
  })

  test('open across midnight, it shows and saves the day the page rolled over to', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    // 23:59 in Stockholm on the 14th, with today selected.
    vi.setSystemTime(new Date('2024-12-14T22:59:00Z'))
    const { app, wrapper } = await mountEditor(undefined)
    expect(wrapper.find('.modal-header .eyebrow').text()).toBe('14 december')
    vi.setSystemTime(new Date('2024-12-14T23:01:00Z'))
    await app.load(true)
    await flushPromises()
    expect(app.day).toBe('2024-12-15')
    expect(wrapper.find('.modal-header .eyebrow').text()).toBe('15 december')
    await wrapper.find('form').trigger('submit')
    await flushPromises()
    expect(payloads('add_manual').map((p) => p.day)).toEqual(['2024-12-15'])
  })
})
