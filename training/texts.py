"""What the training voices say: the three commands, the words that sound like them, and
ordinary presenter talk, generated from templates so that every run draws the same set."""

import random

COMMANDS = {
    "next": ["next", "Next.", "Next!", "next.", "Next"],
    "previous": ["previous", "Previous.", "Previous!", "previous.", "Previous"],
    "thankyou": ["thank you", "Thank you.", "Thank you!", "Thank you", "thank you."],
}

# A command also counts said as one of these short phrases; its key comes when the phrase
# ends, so the label sits at the phrase's end.
PHRASES = {
    "next": ["next slide", "Next slide.", "next one", "Next one.", "next please", "Next, please.",
             "next slide please", "Next slide, please.", "okay next", "Okay, next.", "and next",
             "And next.", "so next", "So, next."],
    "previous": ["previous slide", "Previous slide.", "previous one", "Previous one.",
                 "the previous slide", "The previous slide.", "back to the previous slide",
                 "Back to the previous slide.", "go to the previous one",
                 "Go to the previous one.", "sorry, previous", "Sorry, previous."],
    "thankyou": ["thank you so much", "Thank you so much.", "thank you very much",
                 "Thank you very much.", "thank you all", "Thank you all.", "thank you everyone",
                 "Thank you, everyone.", "okay, thank you", "Okay, thank you.", "well, thank you",
                 "Well, thank you."],
}

# Said alone, these must never fire a command.
NEAR_MISSES = [
    "text", "texts", "necks", "neck", "nexus", "nest", "next door", "next-door", "decks",
    "desk", "vex", "hex", "sex", "next time", "nixed", "mixed", "index",
    "previously", "preview", "previews", "prevail", "precious", "obvious",
    "devious", "perilous", "prettiest", "pervious", "thanks", "thank god", "thank goodness",
    "thanks a lot", "thank", "thanked", "thinking", "you", "thank them", "tank you",
    "thanks you", "spank you", "think you", "sank you", "yeah", "yes", "no", "okay", "right",
    "so", "well", "um", "uh", "hmm", "alright", "good", "great", "sorry", "excuse me",
    "hello", "next question", "any questions", "moving on", "here", "now", "and", "then",
    "one moment", "let me see", "nice", "cheers", "pardon", "the end", "wait", "go on",
    # phrases that hold a command's word but are not commands
    "the next step", "the next thing", "next week", "next year", "next to it", "what's next",
    "as I said previously", "previously", "previous work", "previous results", "the previous owner",
    "thanks to the team", "thank you for the question", "thank you for coming", "thanks everyone",
    "thank you for listening to", "many thanks", "thanks a million",
    # words ending like the commands
    "match", "mask", "bottlenecks", "forecast", "serious", "range", "rules", "contexts", "annex",
    "complex", "reflex", "latex", "vortex", "Texas", "Mexico", "mexican", "checks", "specs",
    "specks", "wrecks", "decks of cards", "relax", "tax", "axe", "ask", "task", "desk", "risk",
    "various", "curious", "furious", "glorious", "envious", "tedious", "nervous", "obviously",
    "revisions", "provisions", "premises", "prevent", "reverse", "review", "thinking of you",
    "bank view", "tank", "thank", "sank", "frank", "few", "view", "queue", "menu", "new",
    "that you", "than you", "and you", "can you", "did you", "thank me", "spank", "ranking you",
    "changes", "danger", "stranger", "arrange", "strange", "schools", "tools", "jewels",
    "fuels", "mules", "pools", "rule", "serious question", "exchange rate", "broadcast",
    "podcast", "outcast", "contrast", "last", "fast", "mast", "past", "batch", "catch",
    "latch", "patch", "scratch", "hatch", "flask", "basket", "masking",
]

# Short phrases built like the command phrases but not commands: a command's word followed
# by another word, or other words before it.
_AFTER_NEXT = ["step", "week", "year", "time", "thing", "section", "question", "chapter", "level",
               "day", "morning", "phase", "door", "stop", "round", "item", "speaker", "part",
               "generation", "big thing", "few years", "two slides", "point", "topic", "month"]
_AFTER_PREVIOUS = ["work", "results", "version", "owner", "year", "chapter", "point", "speaker",
                   "question", "study", "attempt", "day", "page", "talk", "design", "model",
                   "experience", "job", "section", "meeting", "record", "method", "figure"]
_AFTER_THANK_YOU = ["for the question", "for coming", "for listening to me", "for your time",
                    "for having me", "for the invitation", "for your patience", "for that",
                    "and now the results", "to the organisers", "for asking", "for the coffee",
                    "for waiting", "for the feedback", "and good morning"]
_BEFORE = ["what's", "who's", "what comes", "you're", "coming up", "right", "it goes", "nothing",
           "the one", "he was", "standing", "we are"]


def near_phrase(rng: random.Random) -> str:
    """A phrase that holds a command's word but is not a command."""
    kind = rng.randrange(6)
    if kind == 0:
        return rng.choice(["next ", "the next ", "our next ", "this next "]) + rng.choice(_AFTER_NEXT)
    if kind == 1:
        return rng.choice(["previous ", "the previous ", "a previous ", "my previous "]) + \
            rng.choice(_AFTER_PREVIOUS)
    if kind == 2:
        return rng.choice(["thank you ", "thanks ", "thank you all ", "thank you so much "]) + \
            rng.choice(_AFTER_THANK_YOU)
    if kind == 3:
        return rng.choice(_BEFORE) + " next"
    if kind == 4:
        return rng.choice(["previously", "as I said previously", "previously on", "a preview",
                           "thanks", "thank goodness", "many thanks", "thanks a lot",
                           "thankfully", "thank them", "thank him"])
    return rng.choice(NEAR_MISSES)


SUBJECTS = [
    "the steam engine", "the phone network", "our sales team", "the new library",
    "the cooling plant", "this quarter's budget", "the camera array", "the river bridge",
    "the build pipeline", "our customers", "the city council", "the harvest", "the survey",
    "the museum", "the railway", "the hospital", "the night classes", "the data centre",
    "the old factory", "the weather station", "our main product", "the first prototype",
    "the research group", "the volunteers", "the market", "the software release",
    "the supply chain", "the garden project", "the telescope", "the orchestra",
    "the football club", "the recycling plant", "the water supply", "the road network",
    "the design team", "the history department", "the mobile app", "the cloud platform",
]
VERBS = [
    "changed", "improved", "replaced", "doubled", "slowed down", "shaped", "connected",
    "supported", "delayed", "transformed", "measured", "funded", "explained", "reduced",
    "launched", "questioned", "simplified", "protected", "described", "predicted",
]
OBJECTS = [
    "the way people work", "our costs", "the whole region", "most of the results",
    "the daily routine", "every department", "the first draft", "the final numbers",
    "public opinion", "the schedule", "the quality of the data", "our expectations",
    "the local economy", "the lives of many families", "the next generation",
    "the response time", "the amount of paper we use", "the number of visitors",
]
TIMES = [
    "in the last decade", "over the summer", "during the war", "in 1850", "last year",
    "before the crisis", "after the merger", "within a few weeks", "in the early days",
    "by the end of the year", "at the same time", "for almost a century", "since then",
]
TEMPLATES = [
    "{S} {V} {O} {T}.",
    "As you can see, {s} {V} {O}.",
    "{T}, {s} {V} {O}.",
    "Many of you use {s} every day without thinking about it.",
    "Look carefully and you can tell that {s} {V} {O}.",
    "Now we come to {s}, the main subject of today.",
    "I want to talk about {s} and how it {V} {O}.",
    "There is a clear link between {s} and {s2}.",
    "Here you can see how {s} {V} {O} {T}.",
    "This chart shows that {s} {V} {O}.",
    "Nobody expected that {s} would have {V} {O} so quickly.",
    "So why does {s} matter? Because it {V} {O}.",
    "Before we continue, remember that {s} {V} {O}.",
    "On the left you see {s}, and on the right {s2}.",
    "We asked a simple question: who {V} {O}?",
    "The answer, as it turns out, is {s}.",
    "{S} was not perfect, but it {V} {O}.",
    "In the end, {s} {V} {O}, and that is what counts.",
    "Let me give you an example from {s}.",
    "Take a moment to look at these numbers.",
    "I will come back to this point in a minute.",
    "Does anyone have a question so far?",
    "That brings me to my second point.",
    "This is where things get interesting.",
    "You might wonder why this matters.",
    "Hello and welcome, it is lovely to have such a full room.",
    "My name is Alex and I work on {s}.",
]
# Sentences in which the command words, or words like them, sit inside ordinary talk.
NEAR_TEMPLATES = [
    "In the next section I will show how {s} {V} {O}.",
    "The next step was to look at {s}.",
    "Next door to {s} there was a small bakery.",
    "The nexus of {s} and {s2} is where the money goes.",
    "People craned their necks when {s} came into view.",
    "The text on this slide explains how {s} {V} {O}.",
    "We had previously assumed that {s} {V} {O}.",
    "Previously, {s} was run by three people.",
    "In the previous chapter we saw how {s} {V} {O}.",
    "The previous owner of {s} kept every receipt.",
    "Here is a quick preview of {s}.",
    "It was thanks to {s} that the plan worked.",
    "Everyone thanked the engineers behind {s}.",
    "I would like to thank the team that built {s}.",
    "And thank goodness, {s} survived the storm.",
    "Honestly, thank god for {s}.",
    "Many thanks to all who worked on {s}.",
    "Around Thanksgiving {s} is always busy.",
    "Thank you all for coming, today we talk about {s}.",
    "I want to thank you for your patience with {s}.",
    "You will see that {s} {V} {O}.",
    "Thinking about {s}, I realised it {V} {O}.",
    "Let us look at the next chart, which is about {s}.",
    "Thank you for the question about {s}.",
    "As I said previously, {s} {V} {O}.",
    "Thanks to the team behind {s}, we finished early.",
    "The next step for {s} is a bigger test.",
    "Next week we will look at {s} again.",
    "The forecast for {s} is better than last year.",
    "The bottlenecks in {s} were serious.",
    "We had to match {s} with {s2}.",
    "A wide range of rules applied to {s}.",
    "Without a mask, {s} would not have worked.",
    "What comes next is {s}.",
    "Thank you for your question, it is about {s}.",
    "It was the previous version of {s} that failed.",
    "Sorry, I meant {s}, not {s2}.",
    "Okay, so {s} {V} {O}.",
    "Well, {s} {V} {O} after all.",
    "So next we looked at {s} and it {V} {O}.",
    "And the next slide shows how {s} {V} {O}.",
]


def _fill(template, rng):
    s, s2 = rng.sample(SUBJECTS, 2)
    text = template.format(
        S=s[0].upper() + s[1:], s=s, s2=s2, V=rng.choice(VERBS), O=rng.choice(OBJECTS),
        T=rng.choice(TIMES),
    )
    return text[0].upper() + text[1:]


def talk(rng: random.Random, near_share: float = 0.3) -> str:
    """One to three sentences of presenter talk."""
    out = []
    for _ in range(rng.choice([1, 1, 2, 2, 3])):
        pool = NEAR_TEMPLATES if rng.random() < near_share else TEMPLATES
        out.append(_fill(rng.choice(pool), rng))
    return " ".join(out)
