#pragma once

// One listening run: the built-in words (the main window) or the user's own words (the
// custom keyword window), one per START PRESENTATION. It is built before the browser
// opens, so that what can fail early fails then.
class KeywordListener {
public:
    virtual ~KeywordListener() = default;
    // Blocks for one listening run; throws Failure when it fails and ProgramExit when
    // the custom stop keyword is heard. A quit request (quit.h) ends it early.
    virtual void run() = 0;
};
