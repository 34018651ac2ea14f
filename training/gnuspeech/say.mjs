// Speaks one utterance with GnuSpeech for make_data.py:  node say.mjs VOICE TEMPO OUT.wav
// (the text comes on standard input, so that no text is ever read as an option).
import { readFileSync, writeFileSync } from 'node:fs'
import { synthesize } from '@echogarden/gnuspeech-wasm'

const [voice, tempo, out] = process.argv.slice(2)
const text = readFileSync(0, 'utf8').trim()
const { audioData } = await synthesize(text, { voice, tempo: Number(tempo), controlRate: 250 })
writeFileSync(out, audioData)
