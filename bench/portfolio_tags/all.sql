-- GET /api/portfolio/tags?q= (no prefix): the first 20 names.
SELECT id, name FROM tags ORDER BY name LIMIT 20;
