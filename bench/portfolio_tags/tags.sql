-- GET /api/portfolio/tags?q=na: the prefix is bound as "na%".
SELECT id, name FROM tags WHERE name ILIKE :pattern ORDER BY name LIMIT 20;
