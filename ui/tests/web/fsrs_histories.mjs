// Writes the review scheduler's conformance data: random review histories
// played through ts-fsrs (the reference FSRS library, pinned in
// package.json), with the card it gives after every review. The C++ test
// (review/tests/fsrs_conformance_test.cpp) replays the same histories, so it
// needs no Node.
//
// Regenerate (from this folder, after `npm ci`):
//   node fsrs_histories.mjs
// which rewrites ../../../review/tests/data/fsrs_histories.json. The seed is
// fixed, so the file only changes when this script or ts-fsrs does.
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import {
    fsrs, createEmptyCard, Rating, StrategyMode, GenSeedStrategyWithCardId, FSRSVersion,
} from 'ts-fsrs';

const HISTORIES = 560;        // fuzz off, the conformance proper
const FUZZ_HISTORIES = 80;    // fuzz on, seeded by the card id and review count
const MINUTE = 60 * 1000;
const DAY = 24 * 60 * MINUTE;

// mulberry32: a small generator so the histories are the same on every run.
let seed = 0x5eed2026;
function random() {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = seed;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (items) => items[Math.floor(random() * items.length)];

function grade() {
    const x = random();
    return x < 0.2 ? Rating.Again : x < 0.4 ? Rating.Hard : x < 0.85 ? Rating.Good : Rating.Easy;
}

// The next review time: on time, early (between the last review and the due
// time) or late (minutes to several intervals past due). Whole seconds, as
// the app stores them; an odd millisecond now and then all the same.
function reviewTime(card, start) {
    const last = card.last_review ? card.last_review.getTime() : start;
    const due = card.due.getTime();
    const mode = random();
    let t;
    if (mode < 0.3) {
        t = due;
    } else if (mode < 0.55 && due > last) {
        t = last + Math.floor(random() * (due - last));
    } else {
        const span = Math.max(due - last, 10 * MINUTE);
        t = due + Math.floor(random() * random() * span * 3);
    }
    if (random() < 0.9) t = Math.floor(t / 1000) * 1000;
    return Math.max(t, last);
}

function history(index, withFuzz) {
    const retention = index % 7 === 3 ? pick([0.8, 0.85, 0.95, 0.97]) : 0.9;
    const scheduler = fsrs({ request_retention: retention, enable_fuzz: withFuzz });
    const cardId = `h${index}-s${Math.floor(random() * 1000)}`;
    if (withFuzz) {
        scheduler.useStrategy(StrategyMode.SEED, GenSeedStrategyWithCardId('card_id'));
    }
    const start = Date.UTC(2026, 0, 1) + Math.floor(random() * 365 * DAY);
    let card = { ...createEmptyCard(new Date(start)), card_id: cardId };
    const count = 3 + Math.floor(random() * 14);
    const reviews = [];
    for (let i = 0; i < count; i++) {
        const t = reviewTime(card, start);
        const rating = grade();
        const next = scheduler.next(card, new Date(t), rating).card;
        reviews.push([
            t, rating, next.state, next.due.getTime(), next.stability, next.difficulty,
            next.scheduled_days, next.elapsed_days, next.reps, next.lapses, next.learning_steps,
        ]);
        card = { ...next, card_id: cardId };
    }
    return { id: cardId, retention, fuzz: withFuzz, start, reviews };
}

const histories = [];
for (let i = 0; i < HISTORIES; i++) histories.push(history(i, false));
for (let i = 0; i < FUZZ_HISTORIES; i++) histories.push(history(HISTORIES + i, true));

const out = join(dirname(fileURLToPath(import.meta.url)),
    '../../../review/tests/data/fsrs_histories.json');
const columns = ['time', 'rating', 'state', 'due', 'stability', 'difficulty',
    'scheduledDays', 'elapsedDays', 'reps', 'lapses', 'learningStep'];
const lines = histories.map((h) => JSON.stringify(h));
writeFileSync(out, `{"tsFsrs":${JSON.stringify(FSRSVersion)},"columns":${JSON.stringify(columns)},` +
    `"histories":[\n${lines.join(',\n')}\n]}\n`);
console.log(`${histories.length} histories, ${histories.reduce((n, h) => n + h.reviews.length, 0)} reviews -> ${out}`);
