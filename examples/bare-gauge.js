// Bare gauge: a short straight gauge with main marks only, drawn as lines on one side
// above a baseline, and no numbers at all.

function GETrulerType() { return 0; }        // straight
function GETsides() { return 1; }            // one marked edge
function GETbaseline() { return 1; }         // a line along the edge
function GETshapeOfDivisions() { return 0; } // lines
function GETtypeOfDivisions() { return 0; }  // main marks only
function GETenableNumbers() { return 1; }    // 1: no numbers, so no text settings
function GETenableTracking() { return 0; }
function GETenablePrefix() { return 0; }
function GETenableSuffix() { return 0; }
