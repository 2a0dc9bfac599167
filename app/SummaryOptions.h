#pragma once

// What a comment summary shows; the window remembers the last choice for its lifetime.
struct SummaryOptions {
    int layout = 1;         // 0 comments only, 1 pages with connector lines, 2 pages then numbered comments
    int sortKey = 0;        // within a page: 0 position, 1 author, 2 date, 3 type
    bool allPages = false;  // also pages without comments (layouts 1 and 2)
};
