// Inch tape: a straight tape measure marked along one edge, with inch, half, quarter and
// eighth lines, numbered with plain figures.

function GETrulerType() { return 0; }         // straight
function GETsides() { return 1; }            // one marked edge
function GETbaseline() { return 1; }         // a line along the edge
function GETshapeOfDivisions() { return 0; } // lines
function GETtypeOfDivisions() { return 8; }  // main, big, half, quarter and eighth
function GETenableNumbers() { return 0; }    // numbered
function GETenableTracking() { return 1; }   // 1: no letter spacing to set
function GETenablePrefix() { return 1; }     // 1: no prefix
function GETenableSuffix() { return 1; }     // 1: no suffix
