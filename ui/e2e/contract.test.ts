import { execFileSync } from 'node:child_process'
import { existsSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import ts from 'typescript'
import { describe, expect, test } from 'vitest'

// The page's action map and record types are written by hand beside the core's action table
// and field tables. This compares the two: the action names, and for every record an action
// answers, each member (nested records and list items included) with the JSON kinds it can
// take. The core's side comes from orvik-contract, which writes each reply record with the
// core's own builders; the page's side is read from its declarations by the TypeScript checker.

const CONTRACT = fileURLToPath(new URL('../../build/orvik-core/orvik-contract', import.meta.url))
const API = fileURLToPath(new URL('../src/api.ts', import.meta.url))

interface CoreSide {
  actions: string[]
  /** Each record's reply values: together they show every member and every kind it takes. */
  replies: Record<string, unknown[]>
}

/** Member path -> the JSON kinds seen there, as "Snapshot.entries[].clientId: null | string". */
type Shape = Map<string, Set<string>>

function note(shape: Shape, path: string, kind: string): void {
  const kinds = shape.get(path) ?? new Set<string>()
  kinds.add(kind)
  shape.set(path, kinds)
}

function lines(shape: Shape): string[] {
  return [...shape].map(([path, kinds]) => `${path}: ${[...kinds].sort().join(' | ')}`).sort()
}

function addValue(shape: Shape, path: string, value: unknown): void {
  if (value === null) return note(shape, path, 'null')
  if (Array.isArray(value)) {
    note(shape, path, 'array')
    for (const item of value) addValue(shape, `${path}[]`, item)
    return
  }
  note(shape, path, typeof value)
  if (typeof value === 'object') for (const [key, member] of Object.entries(value)) addValue(shape, `${path}.${key}`, member)
}

function addType(shape: Shape, path: string, type: ts.Type, checker: ts.TypeChecker): void {
  if (type.isUnion()) {
    for (const member of type.types) addType(shape, path, member, checker)
    return
  }
  const flags = type.flags
  if (flags & ts.TypeFlags.Null) return note(shape, path, 'null')
  if (flags & ts.TypeFlags.StringLike) return note(shape, path, 'string')
  if (flags & ts.TypeFlags.NumberLike) return note(shape, path, 'number')
  if (flags & ts.TypeFlags.BooleanLike) return note(shape, path, 'boolean')
  if (checker.isArrayType(type)) {
    note(shape, path, 'array')
    addType(shape, `${path}[]`, checker.getTypeArguments(type as ts.TypeReference)[0], checker)
    return
  }
  if (flags & ts.TypeFlags.Object) {
    note(shape, path, 'object')
    for (const member of checker.getPropertiesOfType(type))
      addType(shape, `${path}.${member.name}`, checker.getTypeOfSymbol(member), checker)
    return
  }
  // Anything else (undefined from an optional member, unknown, any) is a kind no reply has.
  note(shape, path, checker.typeToString(type))
}

function coreSide(): CoreSide {
  if (!existsSync(CONTRACT)) throw new Error(`${CONTRACT} is missing: build the C++ side first`)
  return JSON.parse(execFileSync(CONTRACT, { encoding: 'utf8' })) as CoreSide
}

/** The action map's names, and each reply record by its declared name with its shape. */
function pageSide(): { actions: string[]; replies: Map<string, Shape> } {
  const program = ts.createProgram([API], { strict: true, noEmit: true, types: [] })
  const checker = program.getTypeChecker()
  const api = checker.getSymbolAtLocation(program.getSourceFile(API)!)!
  const map = checker.getExportsOfModule(api).find((symbol) => symbol.name === 'Actions')!
  const actions = checker.getPropertiesOfType(checker.getDeclaredTypeOfSymbol(map))
  const replies = new Map<string, Shape>()
  for (const action of actions) {
    const reply = checker.getTypeOfSymbol(checker.getTypeOfSymbol(action).getProperty('reply')!)
    const name = (reply.aliasSymbol ?? reply.getSymbol())?.name ?? checker.typeToString(reply)
    if (replies.has(name)) continue
    const shape: Shape = new Map()
    addType(shape, name, reply, checker)
    replies.set(name, shape)
  }
  return { actions: actions.map((action) => action.name), replies }
}

function coreShape(name: string, values: unknown[]): Shape {
  const shape: Shape = new Map()
  for (const value of values) addValue(shape, name, value)
  return shape
}

const core = coreSide()
const page = pageSide()

describe('the page declares what the core answers', () => {
  test('the action map names exactly the actions of the dispatcher', () => {
    expect([...page.actions].sort()).toEqual([...core.actions].sort())
  })

  test('the actions answer exactly the records the core writes', () => {
    expect([...page.replies.keys()].sort()).toEqual(Object.keys(core.replies).sort())
  })

  test.each([...page.replies.keys()].sort())('%s: every member with its JSON kinds', (name) => {
    const declared = page.replies.get(name)!
    expect(lines(declared)).toEqual(lines(coreShape(name, core.replies[name] ?? [])))
  })
})
