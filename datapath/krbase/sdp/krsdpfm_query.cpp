// The flow manager's connection and statistics queries and its clearing.
