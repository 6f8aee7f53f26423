-- GET /api/portfolio/filters
SELECT SPLIT_PART(t, ':', 1) as category, SPLIT_PART(t, ':', 2) as value, COUNT(*) as count FROM (SELECT DISTINCT id FROM images WHERE 1=1) as img_ids JOIN images ON images.id = img_ids.id JOIN unnest(images.tag_names) as t ON true WHERE t LIKE '%:%' GROUP BY category, value ORDER BY category, count DESC;
